// The command bar: what the frame hears when a person opens its menus with the mouse or the
// keyboard (Alt, F10, Alt with a letter, arrows in the bar and in a dropped menu, Esc), where
// the menus drop, and the toolbar images its menu items carry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/capture/input_script.h"
#include "platform/gui/wtl/atlapp.h"
#include "platform/gui/wtl/atlctrlw.h"
#include "platform/gui/wtl/atlframe.h"
#include "platform/gui/wtl/tests/data/resource.h"
#include "platform/gui/wtl/tests/wtl_fixture.h"

namespace {

using platform::gui::capture::InputScript;
using wtl_test::WtlTest;

std::vector<std::string> heard;

class BarFrame : public CFrameWindowImpl<BarFrame>, public CUpdateUI<BarFrame> {
public:
    DECLARE_FRAME_WND_CLASS(u"QxCommandBarFrame", IDR_MAINFRAME)

    CCommandBarCtrl bar;
    CTreeViewCtrl tree;

    BEGIN_UPDATE_UI_MAP(BarFrame)
    END_UPDATE_UI_MAP()

    BEGIN_MSG_MAP(BarFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_ENTERMENULOOP, Log)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, Log)
    MESSAGE_HANDLER(WM_MENUSELECT, Log)
    MESSAGE_HANDLER(WM_UNINITMENUPOPUP, Log)
    MESSAGE_HANDLER(WM_EXITMENULOOP, Log)
    MESSAGE_HANDLER(WM_COMMAND, Log)
    CHAIN_MSG_MAP(CUpdateUI<BarFrame>)
    CHAIN_MSG_MAP(CFrameWindowImpl<BarFrame>)
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        HWND hWnd = bar.Create(m_hWnd, rcDefault, nullptr, ATL_SIMPLE_CMDBAR_PANE_STYLE);
        bar.AttachMenu(GetMenu());
        bar.LoadImages(IDR_MAINFRAME);
        SetMenu(nullptr);
        CreateSimpleReBar(ATL_SIMPLE_REBAR_NOBORDER_STYLE);
        AddSimpleReBarBand(hWnd);
        m_hWndClient = tree.Create(m_hWnd, rcDefault, nullptr, WS_CHILD | WS_VISIBLE, 0, IDC_TREE);
        UpdateLayout();
        return 0;
    }

    // Which of the bar's menus a pop-up is.
    int IndexOf(HMENU popup) const {
        for (int i = 0; i < 3; ++i)
            if (::GetSubMenu(bar.GetMenu(), i) == popup)
                return i;
        return -1;
    }

    LRESULT Log(UINT message, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        bHandled = FALSE;
        switch (message) {
        case WM_ENTERMENULOOP:
            heard.push_back("enter");
            break;
        case WM_INITMENUPOPUP:
            heard.push_back("init " + std::to_string(IndexOf(reinterpret_cast<HMENU>(wParam))));
            break;
        case WM_MENUSELECT:
            heard.push_back(HIWORD(wParam) == 0xFFFF && lParam == 0
                                ? std::string("select none")
                                : "select " + std::to_string(LOWORD(wParam)));
            break;
        case WM_UNINITMENUPOPUP:
            heard.push_back("uninit");
            break;
        case WM_EXITMENULOOP:
            heard.push_back("exit");
            break;
        default:
            if (lParam == 0)
                heard.push_back("command " + std::to_string(LOWORD(wParam)));
            break;
        }
        return 0;
    }
};

// What the person does in each menu that drops: choose a command, or press a key.
struct InMenu {
    UINT choose = 0;
    UINT key = 0;
};

struct BarCase {
    const char* name;
    std::vector<std::vector<UINT>> keys; // each: keys held together, the first pressed first
    bool clickFile;
    std::vector<InMenu> inMenus;
    std::vector<std::string> expected;
    int hotAfter;
    bool barKeepsFocus;
};

void PrintTo(const BarCase& c, std::ostream* os) {
    *os << c.name;
}

void Chord(const std::vector<UINT>& keys) {
    std::vector<INPUT> in;
    auto add = [&](UINT vk, DWORD flags) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki = KEYBDINPUT{static_cast<WORD>(vk), 0, flags, 0, 0};
        in.push_back(i);
    };
    for (UINT vk : keys)
        add(vk, 0);
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        add(*it, KEYEVENTF_KEYUP);
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

class CommandBarUse : public WtlTest, public testing::WithParamInterface<BarCase> {};

TEST_P(CommandBarUse, TheFrameHearsTheMenusAsFromAMenuBar) {
    const BarCase c = GetParam();
    RunProgram([&c] {
        CAppModule module;
        module.Init(nullptr, nullptr);
        BarFrame frame;
        RECT place{20, 20, 420, 300};
        ASSERT_NE(frame.CreateEx(nullptr, place), nullptr);
        frame.ShowWindow(SW_SHOWNORMAL);
        SetActiveWindow(frame);
        frame.tree.SetFocus();
        InputScript script(frame);
        script.Settle();

        std::size_t next = 0;
        std::vector<POINT> dropped;
        platform::gui::dialogs::SetPopupMenuScript([&](HMENU, POINT at, HWND owner) -> UINT {
            EXPECT_EQ(owner, frame.m_hWnd) << "the frame owns the menus";
            dropped.push_back(at);
            if (next >= c.inMenus.size())
                return 0;
            const InMenu step = c.inMenus[next++];
            if (step.key != 0)
                platform::gui::dialogs::PressInPopupMenu(step.key);
            return step.choose;
        });
        heard.clear();
        if (c.clickFile) {
            RECT file{};
            frame.bar.GetItemRect(0, &file);
            InputScript(frame.bar).Click(POINT{(file.left + file.right) / 2, 5});
        }
        for (const auto& keys : c.keys) {
            Chord(keys);
            script.Settle();
        }
        platform::gui::dialogs::SetPopupMenuScript(nullptr);
        EXPECT_EQ(heard, c.expected) << dropped.size() << " menus dropped";
        EXPECT_EQ(frame.bar.GetHotItem(), c.hotAfter);
        EXPECT_EQ(::GetFocus(), c.barKeepsFocus ? frame.bar.m_hWnd : frame.tree.m_hWnd);
        // Every menu drops below its button.
        if (!dropped.empty()) {
            RECT bar{};
            ::GetWindowRect(frame.bar, &bar);
            EXPECT_EQ(dropped.front().y, bar.bottom);
        }
        frame.DestroyWindow();
        module.Term();
    });
}

const std::vector<std::string> kClose = {"select none", "uninit", "exit"};

std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    CommandBar, CommandBarUse,
    testing::Values(BarCase{"ClickFileChooseExit",
                            {},
                            true,
                            {{ID_APP_EXIT, 0}},
                            Join({{"enter", "init 0", "select 57665"}, kClose, {"command 57665"}}),
                            0, // the pointer still rests on File
                            false},
                    BarCase{"AltRightDown",
                            {{VK_MENU}, {VK_RIGHT}, {VK_DOWN}},
                            false,
                            {{ID_CLEAR_STATISTICS, 0}},
                            Join({{"enter", "init 1", "select 32773"}, kClose, {"command 32773"}}),
                            -1,
                            false},
                    BarCase{"AltLeftWrapsToHelp",
                            {{VK_MENU}, {VK_LEFT}, {VK_RETURN}},
                            false,
                            {{ID_APP_ABOUT, 0}},
                            Join({{"enter", "init 2", "select 57664"}, kClose, {"command 57664"}}),
                            -1,
                            false},
                    BarCase{"AltFThenRightRight",
                            {{VK_MENU, 'F'}},
                            false,
                            {{0, VK_RIGHT}, {0, VK_RIGHT}, {ID_APP_ABOUT, 0}},
                            Join({{"enter", "init 0"},
                                  kClose,
                                  {"enter", "init 1"},
                                  kClose,
                                  {"enter", "init 2", "select 57664"},
                                  kClose,
                                  {"command 57664"}}),
                            -1,
                            false},
                    BarCase{"F10DownEscapeKeepsTheBar",
                            {{VK_F10}, {VK_DOWN}},
                            false,
                            {{0, VK_ESCAPE}},
                            Join({{"enter", "init 0"}, kClose}),
                            0,
                            true},
                    BarCase{"EscapeAgainLeaves",
                            {{VK_F10}, {VK_DOWN}, {VK_ESCAPE}},
                            false,
                            {{0, VK_ESCAPE}},
                            Join({{"enter", "init 0"}, kClose}),
                            -1,
                            false},
                    BarCase{"AltTwiceLeaves", {{VK_MENU}, {VK_MENU}}, false, {}, {}, -1, false},
                    BarCase{"AltLetterWithoutMenu", {{VK_MENU, 'Z'}}, false, {}, {}, -1, false}),
    [](const testing::TestParamInfo<BarCase>& info) { return std::string(info.param.name); });

TEST_F(WtlTest, MenuItemsCarryTheirToolbarImages) {
    RunProgram([] {
        CAppModule module;
        module.Init(nullptr, nullptr);
        BarFrame frame;
        RECT place{20, 20, 420, 300};
        ASSERT_NE(frame.CreateEx(nullptr, place), nullptr);
        EXPECT_EQ(ImageList_GetImageCount(frame.bar.GetImageList()), 8);
        HMENU help = ::GetSubMenu(frame.bar.GetMenu(), 2);
        // Nobody chooses: the menus close at once instead of waiting for a person.
        platform::gui::dialogs::SetPopupMenuScript([](HMENU, POINT, HWND) -> UINT { return 0; });
        frame.bar.DoTrackPopupMenu(2, false);
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_BITMAP;
        ASSERT_TRUE(::GetMenuItemInfoW(help, ID_APP_ABOUT, FALSE, &item));
        EXPECT_NE(item.hbmpItem, nullptr) << "About has the toolbar's image";
        HMENU file = ::GetSubMenu(frame.bar.GetMenu(), 0);
        frame.bar.DoTrackPopupMenu(0, false);
        ASSERT_TRUE(::GetMenuItemInfoW(file, ID_APP_EXIT, FALSE, &item));
        EXPECT_EQ(item.hbmpItem, nullptr) << "Exit has none";
        platform::gui::dialogs::SetPopupMenuScript(nullptr);
        // A toolbar resource that is not there.
        EXPECT_FALSE(frame.bar.LoadImages(4242));
        frame.DestroyWindow();
        module.Term();
    });
}

} // namespace
