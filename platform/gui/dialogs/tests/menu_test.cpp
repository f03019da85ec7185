// Menus from the test program's resources: their structure, check and enable states, and
// a pop-up menu tracked with a test's choice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/dialogs/tests/data/resource.h"
#include "platform/gui/dialogs/tests/dialog_fixture.h"
#include "platform/gui/dialogs/winuser_hooks.h"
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

namespace {

// The owner's messages of the menu loop, as short names.
std::vector<std::string> MenuLoopOf(HWND owner, HMENU popup) {
    std::vector<std::string> out;
    for (const auto& e : gui_test::Recorder::Instance().Entries()) {
        if (e.hwnd != owner)
            continue;
        switch (e.message) {
        case WM_ENTERMENULOOP:
            out.push_back("enter");
            break;
        case WM_INITMENUPOPUP:
            out.push_back(reinterpret_cast<HMENU>(e.wParam) == popup ? "init" : "init other");
            break;
        case WM_MENUSELECT:
            out.push_back(HIWORD(e.wParam) == 0xFFFF
                              ? std::string("select none")
                              : "select " + std::to_string(LOWORD(e.wParam)) +
                                    ((HIWORD(e.wParam) & MF_HILITE) ? " hilite" : ""));
            break;
        case WM_UNINITMENUPOPUP:
            out.push_back("uninit");
            break;
        case WM_EXITMENULOOP:
            out.push_back("exit");
            break;
        case WM_COMMAND:
            out.push_back("command " + std::to_string(LOWORD(e.wParam)));
            break;
        default:
            break;
        }
    }
    return out;
}

std::vector<std::string> filtered;

// Takes Left (returning TRUE) and writes down every key it sees.
LRESULT CALLBACK Filter(int code, WPARAM wParam, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == MSGF_MENU && msg->message == WM_KEYDOWN) {
        filtered.push_back("key " + std::to_string(msg->wParam));
        if (msg->wParam == VK_LEFT)
            return TRUE;
        if (msg->wParam == 'X') {
            EndMenu();
            return TRUE;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace

TEST_F(MenuTest, APopupMenuTellsItsOwnerAsItOpensAndCloses) {
    platform::gui::dialogs::SetPopupMenuScript([](HMENU, POINT, HWND) -> UINT { return IDC_OPEN; });
    RunDialogs([] {
        HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDM_TRAY));
        HMENU tray = GetSubMenu(bar, 0);
        gui_test::RegisterRecordingClass(u"QxOwner");
        HWND owner = CreateWindowExW(0, u"QxOwner", u"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                     nullptr, nullptr);
        gui_test::Recorder::Instance().Clear();
        EXPECT_TRUE(TrackPopupMenuEx(tray, 0, 5, 5, owner, nullptr));
        dialog_test::Pump(nullptr);
        const std::vector<std::string> expected = {
            "enter", "init", "select 3001 hilite", "select none", "uninit", "exit", "command 3001"};
        EXPECT_EQ(MenuLoopOf(owner, tray), expected);

        // TPM_NONOTIFY: the owner hears nothing, not even the choice.
        gui_test::Recorder::Instance().Clear();
        EXPECT_TRUE(TrackPopupMenuEx(tray, TPM_NONOTIFY, 5, 5, owner, nullptr));
        dialog_test::Pump(nullptr);
        EXPECT_TRUE(MenuLoopOf(owner, tray).empty());
        DestroyWindow(owner);
        DestroyMenu(bar);
    });
}

struct MenuKeys {
    const char* name;
    std::vector<UINT> keys;
    UINT expected; // what TPM_RETURNCMD answers when the script then chooses IDC_OPEN
    std::vector<std::string> filtered;
};

void PrintTo(const MenuKeys& c, std::ostream* os) {
    *os << c.name;
}

class MenuKeyFilter : public MenuTest, public testing::WithParamInterface<MenuKeys> {};

// Keys pressed in an open menu go through the thread's message-filter hooks first: a key a
// hook takes does nothing more, Esc closes the menu, EndMenu from a hook closes it too.
TEST_P(MenuKeyFilter, KeysInAnOpenMenuPassTheMessageFilter) {
    const MenuKeys c = GetParam();
    platform::gui::dialogs::SetPopupMenuScript([&c](HMENU, POINT, HWND) -> UINT {
        for (UINT vk : c.keys)
            EXPECT_TRUE(platform::gui::dialogs::PressInPopupMenu(vk));
        return IDC_OPEN;
    });
    RunDialogs([&c] {
        HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDM_TRAY));
        filtered.clear();
        HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, Filter, nullptr, GetCurrentThreadId());
        ASSERT_NE(hook, nullptr);
        EXPECT_EQ(static_cast<UINT>(
                      TrackPopupMenuEx(GetSubMenu(bar, 0), TPM_RETURNCMD, 5, 5, nullptr, nullptr)),
                  c.expected);
        EXPECT_EQ(filtered, c.filtered);
        EXPECT_TRUE(UnhookWindowsHookEx(hook));
        EXPECT_FALSE(UnhookWindowsHookEx(hook));
        DestroyMenu(bar);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Menu, MenuKeyFilter,
    testing::Values(MenuKeys{"NoKeys", {}, IDC_OPEN, {}},
                    MenuKeys{"TakenByTheHook", {VK_LEFT}, IDC_OPEN, {"key 37"}},
                    MenuKeys{"EscapeCloses", {VK_ESCAPE}, 0, {"key 27"}},
                    MenuKeys{"EndMenuFromTheHook", {'X', VK_DOWN}, 0, {"key 88", "key 40"}}),
    [](const testing::TestParamInfo<MenuKeys>& info) { return std::string(info.param.name); });

TEST_F(MenuTest, HooksAndMenuCallsOutsideAMenuAreRefused) {
    platform::gui::dialogs::SetPopupMenuScript([](HMENU menu, POINT, HWND) -> UINT {
        // One menu at a time.
        EXPECT_FALSE(TrackPopupMenuEx(menu, TPM_RETURNCMD, 0, 0, nullptr, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_POPUP_ALREADY_ACTIVE));
        return 0;
    });
    RunDialogs([] {
        EXPECT_FALSE(platform::gui::dialogs::PressInPopupMenu(VK_ESCAPE));
        EXPECT_FALSE(EndMenu());
        EXPECT_EQ(SetWindowsHookExW(2 /* a keyboard hook */, Filter, nullptr, 0), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(SetWindowsHookExW(WH_MSGFILTER, Filter, nullptr, GetCurrentThreadId() + 1),
                  nullptr);
        EXPECT_FALSE(CallMsgFilterW(nullptr, MSGF_MENU));
        // Without a script the menu waits for a person: Esc, waiting already, closes it.
        HMENU bar = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDM_TRAY));
        PostThreadMessageW(GetCurrentThreadId(), WM_KEYDOWN, VK_ESCAPE, 1);
        EXPECT_EQ(TrackPopupMenuEx(GetSubMenu(bar, 0), TPM_RETURNCMD, 0, 0, nullptr, nullptr), 0);
        DestroyMenu(bar);
    });
}

struct MenuKey {
    const char* name;
    std::vector<UINT> held; // pressed in order, released in reverse
    std::vector<LPARAM> asked;
};

void PrintTo(const MenuKey& c, std::ostream* os) {
    *os << c.name;
}

class MenuKeyOfWindow : public MenuTest, public testing::WithParamInterface<MenuKey> {};

// Alt alone, F10, and Alt with a letter ask the focused control's top-level window for its
// menu (WM_SYSCOMMAND SC_KEYMENU, lParam the letter).
TEST_P(MenuKeyOfWindow, TheMenuKeysAskTheTopLevelWindow) {
    const MenuKey c = GetParam();
    RunDialogs([&c] {
        gui_test::RegisterRecordingClass(u"QxMenuOwner");
        HWND top = CreateWindowExW(0, u"QxMenuOwner", u"Top", WS_OVERLAPPED | WS_VISIBLE, 0, 0, 200,
                                   100, nullptr, nullptr, nullptr, nullptr);
        HWND child = CreateWindowExW(0, u"QxMenuOwner", u"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 20,
                                     top, nullptr, nullptr, nullptr);
        SetActiveWindow(top);
        SetFocus(child);
        dialog_test::Pump(nullptr);
        gui_test::Recorder::Instance().Clear();
        std::vector<INPUT> in;
        for (UINT vk : c.held) {
            INPUT i{};
            i.type = INPUT_KEYBOARD;
            i.ki = KEYBDINPUT{static_cast<WORD>(vk), 0, 0, 0, 0};
            in.push_back(i);
        }
        for (auto it = c.held.rbegin(); it != c.held.rend(); ++it) {
            INPUT i{};
            i.type = INPUT_KEYBOARD;
            i.ki = KEYBDINPUT{static_cast<WORD>(*it), 0, KEYEVENTF_KEYUP, 0, 0};
            in.push_back(i);
        }
        SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
        dialog_test::Pump(nullptr);
        std::vector<LPARAM> asked;
        for (const auto& e : gui_test::Recorder::Instance().Entries())
            if (e.message == WM_SYSCOMMAND && (e.wParam & 0xFFF0) == SC_KEYMENU) {
                EXPECT_EQ(e.hwnd, top);
                asked.push_back(e.lParam);
            }
        EXPECT_EQ(asked, c.asked);
        DestroyWindow(top);
    });
}

INSTANTIATE_TEST_SUITE_P(Menu, MenuKeyOfWindow,
                         testing::Values(MenuKey{"AltAlone", {VK_MENU}, {0}},
                                         MenuKey{"F10", {VK_F10}, {0}},
                                         MenuKey{"AltWithALetter", {VK_MENU, 'F'}, {'f'}},
                                         MenuKey{"ALetterAlone", {'F'}, {}}),
                         [](const testing::TestParamInfo<MenuKey>& info) {
                             return std::string(info.param.name);
                         });
