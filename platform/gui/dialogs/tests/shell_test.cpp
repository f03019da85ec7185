// The notification-area icon and ShellExecuteW: icons kept and clicked, programs started,
// everything else recorded.
#include <gtest/gtest.h>

#include <atomic>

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
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = owner;
        data.uID = 1;
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        data.uCallbackMessage = 0x4F4;
        data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
        std::u16string(u"Quintara USB").copy(data.szTip, 12);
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
