// Menus from the test program's resources: their structure, check and enable states, and
// a pop-up menu tracked with a test's choice.
#include <gtest/gtest.h>

#include <string>

#include "platform/gui/dialogs/tests/data/resource.h"
#include "platform/gui/dialogs/tests/dialog_fixture.h"
#include "platform/gui/dialogs/winuser_menus.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace {

class MenuTest : public dialog_test::DialogTest {
protected:
    void TearDown() override {
        platform::gui::dialogs::SetPopupMenuScript(nullptr);
        DialogTest::TearDown();
    }
};

TEST_F(MenuTest, AMenuResourceLoadsWithItsPopupsFlagsAndTexts) {
    RunDialogs([] {
        HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDM_TRAY));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(GetMenuItemCount(bar), 1);
        HMENU tray = GetSubMenu(bar, 0);
        ASSERT_NE(tray, nullptr);
        EXPECT_EQ(GetMenuItemCount(tray), 4);
        EXPECT_EQ(GetMenuItemID(tray, 0), static_cast<UINT>(IDC_OPEN));
        EXPECT_EQ(GetMenuState(tray, 1, MF_BYPOSITION) & MF_SEPARATOR,
                  static_cast<UINT>(MF_SEPARATOR));
        EXPECT_EQ(GetMenuItemID(tray, 2), static_cast<UINT>(-1)) << "a pop-up has no id";
        EXPECT_EQ(GetMenuItemID(GetSubMenu(tray, 2), 0), static_cast<UINT>(IDC_SCENE));
        WCHAR text[32];
        EXPECT_EQ(GetMenuStringW(tray, IDC_EXIT, text, 32, MF_BYCOMMAND), 5);
        EXPECT_EQ(std::u16string_view(text), u"E&xit");
        EXPECT_EQ(GetMenuState(bar, IDC_OPEN, MF_BYCOMMAND) & MF_CHECKED,
                  static_cast<UINT>(MF_CHECKED))
            << "commands are found through the pop-ups";
        EXPECT_EQ(CheckMenuItem(bar, IDC_OPEN, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
        EXPECT_EQ(GetMenuState(tray, IDC_OPEN, MF_BYCOMMAND) & MF_CHECKED, 0u);
        EXPECT_EQ(EnableMenuItem(tray, IDC_EXIT, MF_ENABLED), MF_GRAYED);
        EXPECT_EQ(CheckMenuItem(tray, 9999, MF_CHECKED), static_cast<DWORD>(-1));
        EXPECT_TRUE(DestroyMenu(bar));
        EXPECT_FALSE(DestroyMenu(tray)) << "destroyed with its menu";
        EXPECT_EQ(LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(999)), nullptr);
    });
}

TEST_F(MenuTest, APopupMenuReturnsOrPostsTheScriptsChoice) {
    platform::gui::dialogs::SetPopupMenuScript(
        [](HMENU, POINT at, HWND) -> UINT { return at.x == 1 ? IDC_EXIT : IDC_OPEN; });
    RunDialogs([] {
        HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDM_TRAY));
        HMENU tray = GetSubMenu(bar, 0);
        gui_test::RegisterRecordingClass(u"QxOwner");
        HWND owner = CreateWindowExW(0, u"QxOwner", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
        EXPECT_EQ(TrackPopupMenuEx(tray, TPM_RETURNCMD | TPM_RIGHTBUTTON, 100, 100, owner, nullptr),
                  IDC_OPEN);
        EXPECT_EQ(TrackPopupMenuEx(tray, TPM_RETURNCMD, 1, 1, owner, nullptr), 0)
            << "a greyed item cannot be chosen";
        gui_test::Recorder::Instance().Clear();
        EXPECT_TRUE(TrackPopupMenuEx(tray, 0, 100, 100, owner, nullptr));
        dialog_test::Pump(nullptr);
        bool posted = false;
        for (const auto& e : gui_test::Recorder::Instance().Entries())
            posted = posted ||
                     (e.hwnd == owner && e.message == WM_COMMAND && LOWORD(e.wParam) == IDC_OPEN);
        EXPECT_TRUE(posted);
        DestroyWindow(owner);
        DestroyMenu(bar);
    });
}

// A tray icon's menu as it is built each time: a default item, the check-or-bitmap style, the
// system's item bitmaps, and records that are too short for what they carry.
TEST_F(MenuTest, DefaultItemsStylesAndItemBitmapsAreKept) {
    RunDialogs([] {
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 34111, u"Hide");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, 34112, u"Exit");
        EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), static_cast<UINT>(-1));
        EXPECT_TRUE(SetMenuDefaultItem(menu, 34111, FALSE));
        EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), 34111u);
        EXPECT_EQ(GetMenuDefaultItem(menu, TRUE, 0), 0u);
        EXPECT_TRUE(SetMenuDefaultItem(menu, 2, TRUE)) << "only one default";
        EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), 34112u);
        EXPECT_FALSE(SetMenuDefaultItem(menu, 99, FALSE));
        EXPECT_TRUE(SetMenuDefaultItem(menu, static_cast<UINT>(-1), FALSE));
        EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), static_cast<UINT>(-1));

        MENUINFO info{sizeof info, MIM_STYLE, MNS_CHECKORBMP, 0, nullptr, 0, 0};
        EXPECT_TRUE(SetMenuInfo(menu, &info));
        MENUINFO read{sizeof read, MIM_STYLE, 0, 0, nullptr, 0, 0};
        EXPECT_TRUE(GetMenuInfo(menu, &read));
        EXPECT_EQ(read.dwStyle, static_cast<DWORD>(MNS_CHECKORBMP));
        MENUINFO shortInfo = info;
        shortInfo.cbSize = 8;
        EXPECT_FALSE(SetMenuInfo(menu, &shortInfo));

        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_BITMAP;
        item.hbmpItem = HBMMENU_POPUP_MINIMIZE;
        EXPECT_TRUE(SetMenuItemInfoW(menu, 34111, FALSE, &item));
        item.hbmpItem = HBMMENU_POPUP_CLOSE;
        EXPECT_TRUE(SetMenuItemInfoW(menu, 2, TRUE, &item));
        MENUITEMINFOW firstLayout = item;
        firstLayout.cbSize = MENUITEMINFOW_V1_SIZE;
        EXPECT_FALSE(SetMenuItemInfoW(menu, 34112, FALSE, &firstLayout)) << "no room for a bitmap";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

        char16_t text[3] = {};
        MENUITEMINFOW get{};
        get.cbSize = sizeof get;
        get.fMask = MIIM_BITMAP | MIIM_STRING | MIIM_ID | MIIM_STATE;
        get.dwTypeData = text;
        get.cch = 3;
        ASSERT_TRUE(GetMenuItemInfoW(menu, 0, TRUE, &get));
        EXPECT_EQ(get.hbmpItem, HBMMENU_POPUP_MINIMIZE);
        EXPECT_EQ(get.wID, 34111u);
        EXPECT_EQ(std::u16string(text), u"Hi") << "cut to the buffer";
        EXPECT_EQ(get.cch, 2u);
        get.fMask = MIIM_BITMAP;
        ASSERT_TRUE(GetMenuItemInfoW(menu, 34112, FALSE, &get));
        EXPECT_EQ(get.hbmpItem, HBMMENU_POPUP_CLOSE);

        // Emptied from the last item to the first.
        for (int i = GetMenuItemCount(menu) - 1; i >= 0; --i)
            EXPECT_TRUE(DeleteMenu(menu, static_cast<UINT>(i), MF_BYPOSITION));
        EXPECT_EQ(GetMenuItemCount(menu), 0);
        DestroyMenu(menu);
    });
}

} // namespace
