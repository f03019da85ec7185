// Windows and dialogs of the class library: the message-map table (handlers by message,
// command, notification, declined handlers, chained maps, alternate maps, the default), the
// final message, subclassing a control, reflected notifications, and a modal dialog from the
// program's resources ended by Enter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/capture/input_script.h"
#include "platform/gui/wtl/atlwin.h"
#include "platform/gui/wtl/tests/data/resource.h"
#include "platform/gui/wtl/tests/wtl_fixture.h"

namespace {

using platform::gui::capture::InputScript;
using wtl_test::WtlTest;

// Sends messages to windows and dialogs of the class library and checks which handlers ran, in
// what order and with what result. Handlers of Panel and its chained Extra append a name to this
// shared list, which must be cleared before each send for the comparison to mean anything. Watcher
// and Reflecting form a pair: the parent returns a button's command to the object that has
// subclassed the button. AboutDialog closes itself from a timer when run modally, and is then
// created and destroyed modelessly.
std::vector<std::string> ran;

// A map of its own, chained into the window's.
class Extra {
public:
    // The map macros define a ProcessWindowMessage method, which is all that chaining needs, so
    // this class can have a map without being a window.
    BEGIN_MSG_MAP(Extra)
    MESSAGE_HANDLER(WM_USER + 3, OnThree)
    END_MSG_MAP()
    LRESULT OnThree(UINT, WPARAM, LPARAM, BOOL&) {
        ran.push_back("member");
        return 3;
    }
};

class Panel : public CWindowImpl<Panel> {
public:
    DECLARE_WND_CLASS(u"QxPanel")
    HWND finalFor = nullptr;
    Extra extra;

    // Entries are tried from top to bottom, so OnDeclined must stand before OnSecond for both to
    // run. ALT_MSG_MAP(1) closes the default section: what follows it is matched when the caller
    // passes map number 1, while the window's own messages arrive with number 0.
    BEGIN_MSG_MAP(Panel)
    MESSAGE_HANDLER(WM_USER + 1, OnDeclined)
    MESSAGE_HANDLER(WM_USER + 1, OnSecond)
    COMMAND_ID_HANDLER(IDOK, OnOk)
    COMMAND_HANDLER(7, BN_CLICKED, OnSevenClicked)
    NOTIFY_HANDLER(9, NM_CLICK, OnNineClick)
    NOTIFY_CODE_HANDLER(NM_DBLCLK, OnAnyDoubleClick)
    CHAIN_MSG_MAP_MEMBER(extra)
    ALT_MSG_MAP(1)
    MESSAGE_HANDLER(WM_USER + 2, OnAlternate)
    END_MSG_MAP()

    LRESULT OnDeclined(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        ran.push_back("declined");
        // Handlers are entered with bHandled set to TRUE; clearing it makes the map carry on with
        // the next entry, and the 0 returned here is replaced by that entry's result.
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnSecond(UINT, WPARAM wParam, LPARAM, BOOL&) {
        ran.push_back("second");
        return static_cast<LRESULT>(wParam) + 1;
    }
    LRESULT OnOk(WORD, WORD, HWND, BOOL&) {
        ran.push_back("ok");
        return 0;
    }
    LRESULT OnSevenClicked(WORD, WORD, HWND, BOOL&) {
        ran.push_back("seven");
        return 0;
    }
    LRESULT OnNineClick(int, LPNMHDR, BOOL&) {
        ran.push_back("nine");
        return 9;
    }
    // The entry matches on the code alone, so the id of the sender is recorded to show that it is
    // still passed on.
    LRESULT OnAnyDoubleClick(int id, LPNMHDR, BOOL&) {
        ran.push_back("double " + std::to_string(id));
        return 0;
    }
    LRESULT OnAlternate(UINT, WPARAM, LPARAM, BOOL&) {
        ran.push_back("alternate");
        return 2;
    }
    // Keeps the handle from the argument, since the test compares it after m_hWnd has gone back to
    // null.
    void OnFinalMessage(HWND hWnd) override { finalFor = hWnd; }
};

// The id goes into the header as well as wParam because the map macros compare the header's idFrom
// and code. The header can live on the stack, as SendMessageW returns after the message has been
// handled.
LRESULT Notify(HWND hwnd, UINT_PTR id, UINT code) {
    NMHDR header{nullptr, id, code};
    return SendMessageW(hwnd, WM_NOTIFY, id, reinterpret_cast<LPARAM>(&header));
}

TEST_F(WtlTest, MessageMapsDispatchByMessageCommandAndNotification) {
    RunProgram([] {
        Panel panel;
        RECT r{10, 10, 210, 110};
        HWND hwnd = panel.Create(nullptr, r, u"Panel", WS_OVERLAPPEDWINDOW);
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(panel.m_hWnd, hwnd);
        struct Row {
            const char* what;
            std::function<LRESULT()> send;
            std::vector<std::string> handlers;
            LRESULT result;
        };
        // Each row gives a send, the handlers expected in order and the result. The first sends
        // 41, OnDeclined passes it on and OnSecond answers 41 + 1 = 42. An empty handler list with
        // result 0 means that the message fell through to the default procedure or, for WM_USER +
        // 2, that the window's own map did not look in the alternate section.
        const Row rows[] = {
            {"a declined handler lets the next one answer",
             [&] { return SendMessageW(hwnd, WM_USER + 1, 41, 0); },
             {"declined", "second"},
             42},
            {"a command by id",
             [&] { return SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0); },
             {"ok"},
             0},
            {"a command by id and code",
             [&] { return SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(7, BN_CLICKED), 0); },
             {"seven"},
             0},
            {"another code of that id is nobody's",
             [&] { return SendMessageW(hwnd, WM_COMMAND, MAKEWPARAM(7, BN_DOUBLECLICKED), 0); },
             {},
             0},
            {"a notification by id and code",
             [&] { return Notify(hwnd, 9, NM_CLICK); },
             {"nine"},
             9},
            {"a notification by code", [&] { return Notify(hwnd, 3, NM_DBLCLK); }, {"double 3"}, 0},
            {"a chained member's map",
             [&] { return SendMessageW(hwnd, WM_USER + 3, 0, 0); },
             {"member"},
             3},
            {"the alternate map is not the window's",
             [&] { return SendMessageW(hwnd, WM_USER + 2, 0, 0); },
             {},
             0},
            {"the alternate map by its number",
             [&] {
                 LRESULT result = 0;
                 // Calls the map directly, since a sent message would arrive with map number 0.
                 // The handler's 2 comes back through result; the return value would just tell
                 // whether the message was handled.
                 panel.ProcessWindowMessage(hwnd, WM_USER + 2, 0, 0, result, 1);
                 return result;
             },
             {"alternate"},
             2},
        };
        for (const Row& row : rows) {
            ran.clear();
            EXPECT_EQ(row.send(), row.result) << row.what;
            EXPECT_EQ(ran, row.handlers) << row.what;
        }
        // What no map takes goes to the default procedure.
        SetWindowTextW(hwnd, u"Renamed");
        char16_t text[16] = {};
        GetWindowTextW(hwnd, text, 16);
        EXPECT_EQ(std::u16string(text), u"Renamed");
        panel.DestroyWindow();
        EXPECT_EQ(panel.finalFor, hwnd) << "the final message comes after the window's last";
        EXPECT_EQ(panel.m_hWnd, nullptr);
        EXPECT_FALSE(IsWindow(hwnd));
    });
}

// Watches a button's presses without taking them; the parent's map reflects notifications.
class Watcher : public CWindowImpl<Watcher> {
public:
    int presses = 0;
    int reflected = 0;
    BEGIN_MSG_MAP(Watcher)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnPress)
    MESSAGE_HANDLER(OCM_COMMAND, OnReflected)
    END_MSG_MAP()
    LRESULT OnPress(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        ++presses;
        // Lets the press go on to the button's own procedure. If it were kept here, the button
        // would not produce the click that the parent reflects, and reflected would stay 0.
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnReflected(UINT, WPARAM wParam, LPARAM, BOOL&) {
        // The notification code is in the high word, so other button notifications reflected the
        // same way are not counted.
        if (HIWORD(wParam) == BN_CLICKED)
            ++reflected;
        return 0;
    }
};

// Has no handlers of its own: a WM_COMMAND from a child is sent back to that child as OCM_COMMAND,
// which is the message Watcher's map waits for.
class Reflecting : public CWindowImpl<Reflecting, CWindow, CFrameWinTraits> {
public:
    DECLARE_WND_CLASS_EX(u"QxReflecting", 0, COLOR_3DFACE)
    BEGIN_MSG_MAP(Reflecting)
    REFLECT_NOTIFICATIONS()
    END_MSG_MAP()
};

TEST_F(WtlTest, ASubclassedControlSeesItsMessagesFirstAndGetsReflectedNotifications) {
    RunProgram([] {
        Reflecting parent;
        RECT r{0, 0, 200, 100};
        ASSERT_NE(parent.Create(nullptr, r, u"Parent", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE),
                  nullptr);
        SetActiveWindow(parent);
        // A plain handle wrapper that does not route messages, so the later subclassing by watcher
        // works on the same window without conflict.
        CWindow button;
        RECT b{10, 10, 110, 40};
        button.Create(u"Button", parent, b, u"Press", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 7U);
        Watcher watcher;
        ASSERT_TRUE(watcher.SubclassWindow(button));
        EXPECT_FALSE(watcher.SubclassWindow(button)) << "already has a window";
        InputScript script(parent);
        // The point is in the parent's client area and falls inside the button, which spans 10 to
        // 110 across and 10 to 40 down.
        script.Settle().Click(POINT{30, 20});
        EXPECT_EQ(watcher.presses, 1);
        EXPECT_EQ(watcher.reflected, 1) << "the button still works and its click comes back";
        // Restores the button's former procedure and hands back the handle. The window itself
        // lives on, so the next click reaches the button but not OnPress.
        EXPECT_EQ(watcher.UnsubclassWindow(), button.m_hWnd);
        script.Click(POINT{30, 20});
        EXPECT_EQ(watcher.presses, 1) << "no longer watched";
        parent.DestroyWindow();
    });
}

class AboutDialog : public CDialogImpl<AboutDialog> {
public:
    enum { IDD = IDD_ABOUT };
    bool initialised = false;
    BEGIN_MSG_MAP(AboutDialog)
    MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    MESSAGE_HANDLER(WM_TIMER, OnTimer)
    COMMAND_ID_HANDLER(IDOK, OnCloseCmd)
    COMMAND_ID_HANDLER(IDCANCEL, OnCloseCmd)
    END_MSG_MAP()
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM lParam, BOOL&) {
        // DoModal's second argument arrives here as lParam; the modeless dialog is created without
        // one.
        initialised = lParam == 77;
        CenterWindow(GetParent());
        SetDlgItemText(IDC_NOTICE, u"Version 1.35.16");
        // The dialog is not yet running its modal loop at this point, so the key press is put off
        // until a timer message is delivered by that loop.
        SetTimer(1, 10);
        return TRUE;
    }
    LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL&) {
        // A timer repeats until it is killed, so it is stopped before the key press to keep Enter
        // from being sent again.
        KillTimer(1);
        dialog_test::Press({{VK_RETURN}});
        return 0;
    }
    // Serves both IDOK and IDCANCEL, and the command id becomes DoModal's result. Enter gives
    // IDOK, which the test expects.
    LRESULT OnCloseCmd(WORD, WORD wID, HWND, BOOL&) {
        char16_t text[32] = {};
        ::GetDlgItemTextW(m_hWnd, IDC_NOTICE, text, 32);
        // Copied while the control still exists; after DoModal returns, the test can read this
        // member but no longer the control.
        notice = text;
        EndDialog(wID);
        return 0;
    }
    std::u16string notice;
};

TEST_F(WtlTest, AModalDialogFromTheResourcesEndsWithItsCommand) {
    RunProgram([] {
        AboutDialog about;
        EXPECT_EQ(about.DoModal(nullptr, 77), IDOK);
        EXPECT_TRUE(about.initialised) << "the initialisation parameter reaches WM_INITDIALOG";
        EXPECT_EQ(about.notice, u"Version 1.35.16");
        EXPECT_EQ(about.m_hWnd, nullptr);
        // Modeless: made, shown, destroyed by the program.
        AboutDialog modeless;
        HWND hwnd = modeless.Create(nullptr);
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(modeless.m_hWnd, hwnd);
        EXPECT_EQ(modeless.GetDlgItem(IDOK) != nullptr, true);
        // A modeless dialog is ended with DestroyWindow, as EndDialog belongs to modal ones. No
        // messages are pumped between creation and this call, so the timer set at initialisation
        // does not get to press Enter.
        modeless.DestroyWindow();
        EXPECT_EQ(modeless.m_hWnd, nullptr);
    });
}

} // namespace
