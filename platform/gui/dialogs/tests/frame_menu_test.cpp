// The frame and menus as a person uses them, played by a scripted person on its own thread
// while the program runs its message loop: the caption drags the window (the move messages in
// Windows' order), a border sizes it within its limits, the caption buttons and the system
// menu minimise, restore and close, and a pop-up menu is drawn, highlighted and chosen from.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/gui/capture/person.h"
#include "platform/gui/dialogs/tests/dialog_fixture.h"
#include "platform/gui/dialogs/winuser_menus.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/win32/synchapi.h"

namespace {

using platform::gui::capture::ScriptedPerson;

// The window's size limits, as its WM_GETMINMAXINFO answers them.
POINT g_minTrack{150, 120};
POINT g_maxTrack{400, 300};

LRESULT CALLBACK FrameProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    gui_test::Recorder::Instance().Add(
        gui_test::Received{hwnd, message, wParam, lParam, GetCurrentThreadId()});
    if (message == WM_GETMINMAXINFO) {
        auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
        info->ptMinTrackSize = g_minTrack;
        info->ptMaxTrackSize = g_maxTrack;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeFrame(DWORD style = WS_OVERLAPPEDWINDOW) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = FrameProc;
    wc.lpszClassName = u"QxFrame";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(0, u"QxFrame", u"Frame", style | WS_VISIBLE, 100, 100, 300, 200,
                                nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(hwnd);
    return hwnd;
}

// The program's message loop while the person plays.
void LoopWhilePlaying(const ScriptedPerson& person) {
    MSG msg;
    while (!person.Finished()) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    dialog_test::Pump(nullptr);
}

// The frame messages a window heard, in order.
std::vector<UINT> FrameMessages(HWND hwnd) {
    static const UINT kFrame[] = {WM_SYSCOMMAND,       WM_GETMINMAXINFO, WM_ENTERSIZEMOVE,
                                  WM_MOVING,           WM_SIZING,        WM_WINDOWPOSCHANGING,
                                  WM_WINDOWPOSCHANGED, WM_MOVE,          WM_SIZE,
                                  WM_CAPTURECHANGED,   WM_EXITSIZEMOVE};
    std::vector<UINT> heard;
    for (UINT m : gui_test::Recorder::Instance().MessagesOf(hwnd))
        if (std::find(std::begin(kFrame), std::end(kFrame), m) != std::end(kFrame))
            heard.push_back(m);
    return heard;
}

RECT WindowRect(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

class FrameTest : public dialog_test::DialogTest {
protected:
    void TearDown() override {
        platform::gui::dialogs::SetPopupMenuScript(nullptr);
        DialogTest::TearDown();
    }
};

TEST_F(FrameTest, DraggingTheCaptionMovesTheWindowWithWindowsMessages) {
    RunDialogs([this] {
        HWND frame = MakeFrame();
        dialog_test::Pump(nullptr);
        gui_test::Recorder::Instance().Clear();
        ScriptedPerson person;
        person.Drag(POINT{250, 110}, POINT{310, 150}, 2);
        ASSERT_TRUE(person.Start(win32_));
        LoopWhilePlaying(person);
        const RECT moved = WindowRect(frame);
        EXPECT_EQ(moved.left, 160);
        EXPECT_EQ(moved.top, 140);
        EXPECT_EQ(moved.right - moved.left, 300) << "moving keeps the size";
        // WM_SYSCOMMAND SC_MOVE, the limits, the loop's start, each step's move, the end.
        const std::vector<UINT> step = {WM_MOVING, WM_WINDOWPOSCHANGING, WM_WINDOWPOSCHANGED,
                                        WM_MOVE};
        std::vector<UINT> expected = {WM_SYSCOMMAND, WM_GETMINMAXINFO, WM_ENTERSIZEMOVE};
        for (int i = 0; i < 2; ++i)
            expected.insert(expected.end(), step.begin(), step.end());
        expected.push_back(WM_CAPTURECHANGED);
        expected.push_back(WM_EXITSIZEMOVE);
        EXPECT_EQ(FrameMessages(frame), expected);
        DestroyWindow(frame);
    });
}

TEST_F(FrameTest, BordersSizeTheWindowWithinItsLimits) {
    struct Case {
        const char* what;
        POINT from, to;
        RECT expected;
    };
    // The window is at (100, 100), 300 x 200; its limits are 150 x 120 to 400 x 300.
    const Case cases[] = {
        {"bottom-right corner outwards, held to the largest size",
         {398, 298},
         {600, 500},
         {100, 100, 500, 400}},
        {"left edge inwards, held to the smallest width",
         {101, 200},
         {390, 200},
         {250, 100, 400, 300}},
        {"top edge up by 30", {250, 101}, {250, 71}, {100, 70, 400, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RunDialogs([this, &c] {
            HWND frame = MakeFrame();
            dialog_test::Pump(nullptr);
            ScriptedPerson person;
            person.Drag(c.from, c.to, 3);
            ASSERT_TRUE(person.Start(win32_));
            LoopWhilePlaying(person);
            const RECT r = WindowRect(frame);
            EXPECT_EQ(r.left, c.expected.left);
            EXPECT_EQ(r.top, c.expected.top);
            EXPECT_EQ(r.right, c.expected.right);
            EXPECT_EQ(r.bottom, c.expected.bottom);
            DestroyWindow(frame);
        });
    }
}

TEST_F(FrameTest, CaptionButtonsAndTheSystemMenuMinimiseRestoreAndClose) {
    RunDialogs([this] {
        HWND frame = MakeFrame();
        // The program takes Size away and adds a command of its own.
        HMENU system = GetSystemMenu(frame, FALSE);
        ASSERT_NE(system, nullptr);
        EXPECT_EQ(GetMenuItemCount(system), 7);
        EXPECT_TRUE(RemoveMenu(system, SC_SIZE, MF_BYCOMMAND));
        EXPECT_TRUE(AppendMenuW(system, MF_STRING, 0x0010, u"&About"));
        EXPECT_EQ(GetSystemMenu(frame, FALSE), system) << "the window keeps its copy";
        dialog_test::Pump(nullptr);

        const int border = GetSystemMetrics(SM_CXFRAME);
        const int captionY = 100 + border + GetSystemMetrics(SM_CYCAPTION) / 2;
        const int buttonWidth = GetSystemMetrics(SM_CXSIZE) - 2;
        // The minimise button: third from the right.
        const POINT minimise{400 - border - 2 - buttonWidth - 2 - buttonWidth - buttonWidth / 2,
                             captionY};
        ScriptedPerson person;
        person.Click(minimise).Do([frame] { EXPECT_TRUE(IsIconic(frame)); });
        // Alt+Space opens the system menu; R (Restore) brings the window back.
        person.AltKey(VK_SPACE).Wait(50).Key('R');
        person.Do([frame] { EXPECT_FALSE(IsIconic(frame)); });
        person.AltKey(VK_SPACE).Wait(50).Capture("system menu").Key(VK_ESCAPE);
        ASSERT_TRUE(person.Start(win32_));
        LoopWhilePlaying(person);
        const RECT restored = WindowRect(frame);
        EXPECT_EQ(restored.left, 100);
        EXPECT_EQ(restored.right, 400) << "back where it was";
        const auto* menu = person.Captured("system menu");
        ASSERT_NE(menu, nullptr);
        // The menu opened below the caption's left end, on the menu colour.
        const int menuTop = 100 + border + GetSystemMetrics(SM_CYCAPTION);
        EXPECT_EQ(platform::gui::gdi::ColorOf(menu->Get(100 + border + 10, menuTop + 3 + 17 + 2) &
                                              0xFFFFFF),
                  GetSysColor(COLOR_MENU));

        // A click on the caption's icon opens the menu; the program's own item is chosen.
        gui_test::Recorder::Instance().Clear();
        ScriptedPerson second;
        const POINT icon{100 + border + 8, 100 + border + 8};
        // Items: Restore, Move, Minimize, Maximize, separator, Close, About (17 px each,
        // the separator 9) from 3 pixels below the menu's top.
        const POINT about{icon.x + 20, menuTop + 3 + 4 * 17 + 9 + 17 + 8};
        second.Click(icon).Wait(50).MoveTo(about).Capture("hover").Click(about);
        ASSERT_TRUE(second.Start(win32_));
        LoopWhilePlaying(second);
        bool aboutHeard = false;
        for (const auto& e : gui_test::Recorder::Instance().Entries())
            aboutHeard = aboutHeard || (e.hwnd == frame && e.message == WM_SYSCOMMAND &&
                                        (e.wParam & 0xFFF0) == 0x0010);
        EXPECT_TRUE(aboutHeard) << "the program's item comes back as WM_SYSCOMMAND";
        const auto* hover = second.Captured("hover");
        ASSERT_NE(hover, nullptr);
        EXPECT_EQ(platform::gui::gdi::ColorOf(hover->Get(about.x, about.y) & 0xFFFFFF),
                  GetSysColor(COLOR_HIGHLIGHT))
            << "the item under the pointer is highlighted";

        // The close button ends it.
        ScriptedPerson third;
        third.Click(POINT{400 - border - 2 - buttonWidth / 2, captionY});
        ASSERT_TRUE(third.Start(win32_));
        LoopWhilePlaying(third);
        EXPECT_FALSE(IsWindow(frame));
    });
}

TEST_F(FrameTest, TheSystemMenuFitsTheFrameAndRevertsToTheStandardItems) {
    RunDialogs([] {
        struct Case {
            const char* what;
            DWORD style;
            std::vector<UINT> commands; // 0: a separator
        };
        const Case cases[] = {
            {"a sizing frame",
             WS_OVERLAPPEDWINDOW,
             {SC_RESTORE, SC_MOVE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE, 0, SC_CLOSE}},
            {"a fixed frame", WS_POPUP | WS_CAPTION | WS_SYSMENU, {SC_MOVE, 0, SC_CLOSE}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            HWND frame = MakeFrame(c.style);
            HMENU menu = GetSystemMenu(frame, FALSE);
            ASSERT_NE(menu, nullptr);
            std::vector<UINT> commands;
            for (int i = 0; i < GetMenuItemCount(menu); ++i)
                commands.push_back(GetMenuItemID(menu, i));
            EXPECT_EQ(commands, c.commands);
            EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), static_cast<UINT>(SC_CLOSE));
            // A program's change stays until the menu is reverted.
            DeleteMenu(menu, SC_CLOSE, MF_BYCOMMAND);
            EXPECT_EQ(GetMenuItemCount(GetSystemMenu(frame, FALSE)),
                      static_cast<int>(c.commands.size()) - 1);
            EXPECT_EQ(GetSystemMenu(frame, TRUE), nullptr);
            EXPECT_EQ(GetMenuItemCount(GetSystemMenu(frame, FALSE)),
                      static_cast<int>(c.commands.size()));
            DestroyWindow(frame);
        }
        EXPECT_EQ(GetSystemMenu(nullptr, FALSE), nullptr);
    });
}

TEST_F(FrameTest, AltF4ClosesTheWindow) {
    RunDialogs([this] {
        HWND frame = MakeFrame();
        dialog_test::Pump(nullptr);
        ScriptedPerson person;
        person.AltKey(VK_F4);
        ASSERT_TRUE(person.Start(win32_));
        LoopWhilePlaying(person);
        EXPECT_FALSE(IsWindow(frame));
    });
}

TEST_F(FrameTest, APopupMenuIsDrawnAndAPersonChoosesFromIt) {
    RunDialogs([this] {
        HWND owner = MakeFrame();
        dialog_test::Pump(nullptr);
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 101, u"&Open");
        AppendMenuW(menu, MF_STRING | MF_CHECKED, 102, u"&Mute\tCtrl+M");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING | MF_GRAYED, 103, u"E&xit");
        ScriptedPerson person;
        const POINT second{240, 200 + 3 + 17 + 8};
        person.Wait(50).MoveTo(second).Capture("menu").Click(second);
        ASSERT_TRUE(person.Start(win32_));
        const UINT chosen =
            static_cast<UINT>(TrackPopupMenuEx(menu, TPM_RETURNCMD, 200, 200, owner, nullptr));
        LoopWhilePlaying(person);
        EXPECT_EQ(chosen, 102u);
        const auto* shown = person.Captured("menu");
        ASSERT_NE(shown, nullptr);
        // The menu as a person saw it, against its reference picture.
        platform::gui::gdi::Surface part(140, 80, 32);
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 140; ++x)
                part.Set(x, y, shown->Get(195 + x, 195 + y));
        const std::string reference = std::string(QX_REFERENCE_DIR) + "/popup_menu.png";
        if (std::getenv("QX_UPDATE_REFERENCES"))
            platform::gui::capture::SavePng(part, reference);
        std::string report;
        EXPECT_TRUE(platform::gui::capture::MatchesReference(part, reference, 8, 20, &report))
            << report;

        // A press outside every level gives up.
        ScriptedPerson away;
        away.Wait(50).Click(POINT{20, 20});
        ASSERT_TRUE(away.Start(win32_));
        EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 200, 200, owner, nullptr), 0);
        LoopWhilePlaying(away);
        // A greyed item cannot be chosen: a click on it leaves the menu open, Esc closes it.
        ScriptedPerson greyed;
        const POINT exit{240, 200 + 3 + 17 + 17 + 9 + 8};
        greyed.Wait(50).Click(exit).Key(VK_ESCAPE);
        ASSERT_TRUE(greyed.Start(win32_));
        EXPECT_EQ(TrackPopupMenuEx(menu, TPM_RETURNCMD, 200, 200, owner, nullptr), 0);
        LoopWhilePlaying(greyed);
        DestroyMenu(menu);
        DestroyWindow(owner);
    });
}

} // namespace
