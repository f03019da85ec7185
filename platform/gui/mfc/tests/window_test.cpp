// Windows of the class library: the message-map table (window messages with their handlers'
// signatures, commands by id and range, notifications, a handler that calls the default, a
// message no map takes), the handle map, the PreTranslateMessage chain from a child to its
// parent, and the application's entry, loop and exit when its main window goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/mfc/afxwin.h"
#include "platform/gui/mfc/tests/mfc_fixture.h"

namespace {

using mfc_test::MfcTest;

std::vector<std::string> ran;

class Host : public CWnd {
public:
    int created = 0;
    int OnCreate(LPCREATESTRUCTW create) override {
        ran.push_back("create");
        created = create != nullptr;
        return CWnd::OnCreate(create);
    }
    void OnTimer(UINT_PTR id) override { ran.push_back("timer " + std::to_string(id)); }
    void OnSize(UINT type, int cx, int cy) override {
        ran.push_back("size " + std::to_string(type) + " " + std::to_string(cx) + "x" +
                      std::to_string(cy));
    }
    void OnMenu() { ran.push_back("menu"); }
    void OnPreset(UINT id) { ran.push_back("preset " + std::to_string(id)); }
    void OnClick(NMHDR* header, LRESULT* result) {
        ran.push_back("click " + std::to_string(header->idFrom));
        *result = 7;
    }
    LRESULT OnApp(WPARAM wParam, LPARAM) {
        ran.push_back("app");
        return static_cast<LRESULT>(wParam) * 2;
    }
    // Sees the text first, then lets the window keep it.
    LRESULT OnSetText(WPARAM, LPARAM) {
        ran.push_back("settext");
        return Default();
    }
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message >= WM_APP)
            ran.push_back("host pre " + std::to_string(pMsg->message - WM_APP));
        return FALSE;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Host, CWnd)
ON_WM_CREATE()
ON_WM_TIMER()
ON_WM_SIZE()
ON_COMMAND(100, OnMenu)
ON_COMMAND_RANGE(200, 209, OnPreset)
ON_NOTIFY(NM_CLICK, 5, OnClick)
ON_MESSAGE(WM_APP + 1, OnApp)
ON_MESSAGE(WM_SETTEXT, OnSetText)
END_MESSAGE_MAP()

class Child : public CWnd {
public:
    BOOL PreTranslateMessage(MSG* pMsg) override {
        if (pMsg->message >= WM_APP)
            ran.push_back("child pre " + std::to_string(pMsg->message - WM_APP));
        return pMsg->message == WM_APP + 9; // keeps this one
    }
    LRESULT OnApp(WPARAM, LPARAM lParam) {
        ran.push_back("child got " + std::to_string(lParam));
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Child, CWnd)
ON_MESSAGE(WM_APP + 8, OnApp)
ON_MESSAGE(WM_APP + 9, OnApp)
END_MESSAGE_MAP()

void RegisterPlain() {
    mfc_test::RegisterPlainClass(u"QxMfcPlain");
}

LRESULT Notify(HWND hwnd, UINT_PTR id, UINT code) {
    NMHDR header{nullptr, id, code};
    return SendMessageW(hwnd, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&header));
}

TEST_F(MfcTest, MessageMapsGiveEachHandlerItsOwnSignature) {
    RunProgram([] {
        RegisterPlain();
        Host host;
        ran.clear();
        ASSERT_TRUE(host.CreateEx(0, u"QxMfcPlain", u"Host", WS_OVERLAPPEDWINDOW,
                                  CRect(0, 0, 300, 200), nullptr, 0));
        ASSERT_FALSE(ran.empty());
        EXPECT_EQ(ran.front(), "create") << "from the window's first messages";
        EXPECT_EQ(CWnd::FromHandlePermanent(host.m_hWnd), &host);
        EXPECT_EQ(CWnd::FromHandle(host.m_hWnd), &host);
        struct Row {
            const char* what;
            UINT message;
            WPARAM wParam;
            LPARAM lParam;
            std::vector<std::string> handlers;
            LRESULT result;
        };
        const Row rows[] = {
            {"timer", WM_TIMER, 4, 0, {"timer 4"}, 0},
            {"size: type and both halves",
             WM_SIZE,
             SIZE_RESTORED,
             MAKELPARAM(120, 80),
             {"size 0 120x80"},
             0},
            {"a menu command", WM_COMMAND, MAKEWPARAM(100, 0), 0, {"menu"}, 1},
            {"an accelerator counts as a command", WM_COMMAND, MAKEWPARAM(100, 1), 0, {"menu"}, 1},
            {"a command of a range with its id",
             WM_COMMAND,
             MAKEWPARAM(204, 0),
             0,
             {"preset 204"},
             1},
            {"outside the range", WM_COMMAND, MAKEWPARAM(210, 0), 0, {}, 0},
            {"a user message", WM_APP + 1, 21, 0, {"app"}, 42},
        };
        for (const Row& row : rows) {
            ran.clear();
            EXPECT_EQ(host.SendMessage(row.message, row.wParam, row.lParam), row.result)
                << row.what;
            EXPECT_EQ(ran, row.handlers) << row.what;
        }
        ran.clear();
        EXPECT_EQ(Notify(host.m_hWnd, 5, NM_CLICK), 7);
        EXPECT_EQ(Notify(host.m_hWnd, 6, NM_CLICK), 0);
        EXPECT_EQ(ran, (std::vector<std::string>{"click 5"}));
        // A handler that calls Default(): the window still keeps its text.
        ran.clear();
        host.SetWindowText(u"Renamed");
        char16_t text[16] = {};
        host.GetWindowText(text, 16);
        EXPECT_EQ(std::u16string(text), u"Renamed");
        EXPECT_EQ(ran, (std::vector<std::string>{"settext"}));
        // A window without an object gets a temporary one.
        HWND plain = CreateWindowExW(0, u"QxMfcPlain", u"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                     nullptr, nullptr, nullptr);
        EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);
        CWnd* temporary = CWnd::FromHandle(plain);
        ASSERT_NE(temporary, nullptr);
        EXPECT_EQ(temporary->m_hWnd, plain);
        EXPECT_EQ(CWnd::FromHandle(plain), temporary) << "the same until the thread is idle";
        DestroyWindow(plain);
        host.DestroyWindow();
        EXPECT_EQ(host.m_hWnd, nullptr) << "let go after the last message";
    });
}

class App : public CWinApp {
public:
    App() : CWinApp(u"Panel") {}
    Host host;
    Child child;
    BOOL InitInstance() override {
        ran.push_back("init");
        if (!host.CreateEx(0, u"QxMfcPlain", u"Main", WS_OVERLAPPEDWINDOW, CRect(0, 0, 200, 100),
                           nullptr, 0) ||
            !child.Create(u"QxMfcPlain", u"", WS_VISIBLE, CRect(0, 0, 50, 50), &host, 7))
            return FALSE;
        m_pMainWnd = &host;
        child.PostMessage(WM_APP + 8, 0, 1);
        child.PostMessage(WM_APP + 9, 0, 2);
        host.PostMessage(WM_CLOSE);
        return TRUE;
    }
    int ExitInstance() override {
        ran.push_back("exit");
        return CWinApp::ExitInstance() + 40;
    }
};

TEST_F(MfcTest, TheApplicationRunsItsLoopThroughThePreTranslateChainUntilItsMainWindowGoes) {
    RunProgram([] {
        RegisterPlain();
        ran.clear();
        int code = 0;
        {
            App app;
            EXPECT_EQ(AfxGetApp(), &app);
            code = AfxWinMain(nullptr, nullptr, nullptr, SW_SHOWNORMAL);
            std::erase_if(ran, [](const std::string& entry) { return entry.starts_with("size"); });
            EXPECT_EQ(AfxGetMainWnd(), nullptr) << "the main window went";
        }
        EXPECT_EQ(code, 40) << "ExitInstance's answer, from the quit code 0";
        const std::vector<std::string> expected{
            "init",        "create",      "child pre 8",
            "host pre 8",  "child got 1", // through the chain, then dispatched
            "child pre 9", // kept by the child: never reaches the parent or the window
            "exit",
        };
        EXPECT_EQ(ran, expected);
    });
}

} // namespace
