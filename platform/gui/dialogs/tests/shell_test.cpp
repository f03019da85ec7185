// The notification-area icon and ShellExecuteW: icons kept and clicked, programs started,
// everything else recorded.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/gui/capture/input_script.h"
#include "platform/gui/dialogs/shellapi.h"
#include "platform/gui/dialogs/tests/dialog_fixture.h"

namespace {

using platform::gui::dialogs::TrayIcon;

class ShellTest : public dialog_test::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        platform::gui::dialogs::ClearShellRecords();
    }
};

// The panel's icon: its callback message, the application icon and the program's title as tip.
NOTIFYICONDATAW IconOf(HWND owner, UINT id) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = owner;
    data.uID = id;
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = 0x4F4;
    data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    std::u16string(u"Quintara USB").copy(data.szTip, 12);
    return data;
}

std::atomic<int> childRuns{0};
std::u16string childLine;

int ChildMain(int, WCHAR**) {
    childLine = GetCommandLineW();
    ++childRuns;
    return 0;
}

TEST_F(ShellTest, TrayIconsAreKeptChangedRemovedAndClicked) {
    RunDialogs([] {
        gui_test::RegisterRecordingClass(u"QxTrayOwner");
        HWND owner = CreateWindowExW(0, u"QxTrayOwner", u"", WS_POPUP, 0, 0, 10, 10, nullptr,
                                     nullptr, nullptr, nullptr);
        NOTIFYICONDATAW data = IconOf(owner, 1);
        EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
        EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &data)) << "already there";
        auto icons = platform::gui::dialogs::TrayIcons();
        ASSERT_EQ(icons.size(), 1u);
        EXPECT_EQ(icons[0].tip, u"Quintara USB");
        // A tip filling its whole array without a terminator is read within the array.
        NOTIFYICONDATAW full = data;
        full.uFlags = NIF_TIP;
        std::fill(std::begin(full.szTip), std::end(full.szTip), u'x');
        EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &full));
        EXPECT_EQ(platform::gui::dialogs::TrayIcons()[0].tip.size(), 128u);

        gui_test::Recorder::Instance().Clear();
        EXPECT_TRUE(platform::gui::dialogs::ClickTrayIcon(owner, 1, WM_RBUTTONUP));
        dialog_test::Pump(nullptr);
        bool heard = false;
        for (const auto& e : gui_test::Recorder::Instance().Entries())
            heard = heard || (e.hwnd == owner && e.message == 0x4F4 && e.wParam == 1 &&
                              e.lParam == WM_RBUTTONUP);
        EXPECT_TRUE(heard);
        EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
        EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &data));
        EXPECT_FALSE(platform::gui::dialogs::ClickTrayIcon(owner, 1, WM_RBUTTONUP));
        DestroyWindow(owner);
    });
}

struct TrayClick {
    const char* name;
    int button; // 1 left, 2 right; 3 a left double click
    std::vector<LPARAM> heard;
};

void PrintTo(const TrayClick& c, std::ostream* os) {
    *os << c.name;
}

class TrayClicks : public ShellTest, public testing::WithParamInterface<TrayClick> {};

// The icon's window hears the mouse messages played on its tray window as its callback
// message (wParam the icon's id), in the order they happen.
TEST_P(TrayClicks, ClicksOnTheTrayWindowReachTheIconsWindow) {
    const TrayClick c = GetParam();
    RunDialogs([&c] {
        gui_test::RegisterRecordingClass(u"QxTrayOwner");
        HWND owner = CreateWindowExW(0, u"QxTrayOwner", u"Quintara USB",
                                     WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 10, 10, 200, 100,
                                     nullptr, nullptr, nullptr, nullptr);
        SetActiveWindow(owner);
        NOTIFYICONDATAW data = IconOf(owner, 1);
        ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
        HWND tray = platform::gui::dialogs::TrayIcons()[0].tray;
        ASSERT_NE(tray, nullptr);
        platform::gui::capture::InputScript script(tray);
        script.Settle();
        gui_test::Recorder::Instance().Clear();
        const POINT centre{12, 12};
        if (c.button == 3)
            script.DoubleClick(centre);
        else
            script.Click(centre, c.button);
        std::vector<LPARAM> heard;
        for (const auto& e : gui_test::Recorder::Instance().Entries())
            if (e.hwnd == owner && e.message == 0x4F4 && e.lParam != WM_MOUSEMOVE) {
                EXPECT_EQ(e.wParam, 1u);
                heard.push_back(e.lParam);
            }
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(GetActiveWindow(), owner) << "the tray window never takes the activation";
        DestroyWindow(owner);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Tray, TrayClicks,
    testing::Values(
        TrayClick{"Left", 1, {WM_LBUTTONDOWN, WM_LBUTTONUP}},
        TrayClick{"Right", 2, {WM_RBUTTONDOWN, WM_RBUTTONUP}},
        TrayClick{"Double", 3, {WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}}),
    [](const testing::TestParamInfo<TrayClick>& info) { return std::string(info.param.name); });

TEST_F(ShellTest, AnIconIsShownAsATrayWindowUntilItIsDeleted) {
    RunDialogs([] {
        gui_test::RegisterRecordingClass(u"QxTrayOwner");
        HWND owner = CreateWindowExW(0, u"QxTrayOwner", u"Quintara USB", WS_POPUP, 0, 0, 10, 10,
                                     nullptr, nullptr, nullptr, nullptr);
        NOTIFYICONDATAW data = IconOf(owner, 1);
        for (UINT id : {1u, 2u}) {
            data.uID = id;
            ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &data));
        }
        const auto icons = platform::gui::dialogs::TrayIcons();
        ASSERT_EQ(icons.size(), 2u);
        HWND first = icons[0].tray, second = icons[1].tray;
        ASSERT_NE(first, nullptr);
        EXPECT_TRUE(IsWindowVisible(first));
        // Along the bottom right of the screen, side by side; no title, so that looking for
        // the program's window by its title does not find its icon.
        RECT a{}, b{};
        GetWindowRect(first, &a);
        GetWindowRect(second, &b);
        const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
        EXPECT_EQ(a.right, width - 4);
        EXPECT_EQ(a.bottom, height - 4);
        EXPECT_EQ(b.right, a.left);
        EXPECT_EQ(GetWindowTextLengthW(first), 0);
        EXPECT_EQ(FindWindowW(nullptr, u"Quintara USB"), owner);
        EXPECT_EQ(platform::gui::dialogs::TrayIconOfWindow(second)->id, 2u);
        EXPECT_FALSE(platform::gui::dialogs::TrayIconOfWindow(owner).has_value());
        dialog_test::Pump(nullptr);
        dialog_test::ExpectLooksLike(first, "tray_icon.png");

        data.uID = 1;
        EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &data));
        EXPECT_FALSE(IsWindow(first));
        EXPECT_TRUE(IsWindow(second));
        DestroyWindow(owner);
    });
}

TEST_F(ShellTest, ShellExecuteStartsRegisteredProgramsAndRecordsTheRest) {
    platform::win32::Image child;
    child.path = u"C:\\Program Files\\Quintara\\helper.exe";
    child.wmain = ChildMain;
    win32_.Images().Register(child);
    childRuns = 0;
    RunDialogs([] {
        EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, u"open",
                                                          u"https://example.invalid/quintara",
                                                          nullptr, nullptr, SW_SHOWNORMAL)),
                  32);
        EXPECT_GT(reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, u"helper.exe", u"-tray",
                                                          nullptr, SW_SHOWNORMAL)),
                  32);
        EXPECT_EQ(
            reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, nullptr, u"", nullptr, nullptr, 0)),
            ERROR_FILE_NOT_FOUND);
    });
    for (const auto& process : win32_.Processes())
        process->WaitForExit();
    EXPECT_EQ(childRuns.load(), 1);
    EXPECT_EQ(childLine, u"\"helper.exe\" -tray");
    const auto opens = platform::gui::dialogs::ShellOpens();
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].operation, u"open");
    EXPECT_EQ(opens[0].file, u"https://example.invalid/quintara");
}

} // namespace
