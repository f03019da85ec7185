// A small program of the class library: a frame with a command bar and a toolbar in a rebar, a
// splitter holding a tree and a list, a status bar with panes; a person clicks a toolbar
// button, selects in the tree (the frame hears it through the splitter), drags the splitter
// bar, points at a menu item (its help shows in the status bar), and chooses Exit from the
// command bar's File menu, which ends the message loop with the frame's code. The window is
// captured.
#include <gtest/gtest.h>

#include <string>

#include "platform/gui/capture/input_script.h"
#include "platform/gui/wtl/atlapp.h"
#include "platform/gui/wtl/atlctrlw.h"
#include "platform/gui/wtl/atlframe.h"
#include "platform/gui/wtl/atlsplit.h"
#include "platform/gui/wtl/tests/data/resource.h"
#include "platform/gui/wtl/tests/wtl_fixture.h"

namespace {

using platform::gui::capture::InputScript;
using wtl_test::WtlTest;

class MainFrame : public CFrameWindowImpl<MainFrame>, public CUpdateUI<MainFrame> {
public:
    DECLARE_FRAME_WND_CLASS(u"QxSpyFrame", IDR_MAINFRAME)

    CCommandBarCtrl commandBar;
    CToolBarCtrl toolBar;
    CSplitterWindow splitter;
    CMultiPaneStatusBarCtrl status;
    CTreeViewCtrl tree;
    CListViewCtrl list;
    std::u16string selected;
    int abouts = 0;

    BEGIN_UPDATE_UI_MAP(MainFrame)
    END_UPDATE_UI_MAP()

    BEGIN_MSG_MAP(MainFrame)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    NOTIFY_HANDLER(IDC_TREE, TVN_SELCHANGEDW, OnSelChanged)
    COMMAND_ID_HANDLER(ID_APP_EXIT, OnExit)
    COMMAND_ID_HANDLER(ID_APP_ABOUT, OnAbout)
    CHAIN_MSG_MAP(CUpdateUI<MainFrame>)
    CHAIN_MSG_MAP(CFrameWindowImpl<MainFrame>)
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL&) {
        // The menu becomes the command bar, with the toolbar's images beside its items; both
        // bars go into a rebar.
        HWND bar = commandBar.Create(m_hWnd, rcDefault, nullptr, ATL_SIMPLE_CMDBAR_PANE_STYLE);
        commandBar.AttachMenu(GetMenu());
        commandBar.LoadImages(IDR_MAINFRAME);
        SetMenu(nullptr);
        toolBar =
            CreateSimpleToolBarCtrl(m_hWnd, IDR_MAINFRAME, FALSE, ATL_SIMPLE_TOOLBAR_PANE_STYLE);
        CreateSimpleReBar(ATL_SIMPLE_REBAR_NOBORDER_STYLE | RBS_BANDBORDERS);
        AddSimpleReBarBand(bar);
        AddSimpleReBarBand(toolBar, nullptr, TRUE);
        ModifyStyle(WS_CLIPCHILDREN, 0);
        m_hWndStatusBar = status.Create(m_hWnd, u"Ready");
        int panes[] = {ID_DEFAULT_PANE, ID_STATE_PANE, ID_RATE_PANE};
        status.SetPanes(panes, 3, false);
        status.SetPaneWidth(ID_STATE_PANE, 170);
        status.SetPaneWidth(ID_RATE_PANE, 190);
        status.SetPaneText(ID_STATE_PANE, u"Streaming state: Running");
        status.SetPaneText(ID_RATE_PANE, u"Current sampling rate: 48.000 kHz");
        m_hWndClient = splitter.Create(m_hWnd, rcDefault, nullptr,
                                       WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS);
        tree.Create(splitter, rcDefault, nullptr,
                    WS_CHILD | WS_VISIBLE | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT |
                        TVS_SHOWSELALWAYS,
                    WS_EX_CLIENTEDGE, IDC_TREE);
        list.Create(splitter, rcDefault, nullptr,
                    WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_SINGLESEL | LVS_NOCOLUMNHEADER,
                    WS_EX_CLIENTEDGE, 1012);
        HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        tree.SetFont(font);
        list.SetFont(font);
        list.SetExtendedListViewStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
        list.InsertColumn(0, u"", LVCFMT_LEFT, 140);
        list.InsertColumn(1, u"", LVCFMT_RIGHT, 90);
        HTREEITEM device = tree.InsertItem(u"QX0001", TVI_ROOT, TVI_LAST);
        tree.InsertItem(u"IN Stream 0", device, TVI_LAST);
        tree.InsertItem(u"OUT Stream 0", device, TVI_LAST);
        tree.Expand(device);
        tree.InsertItem(u"Asio Host 0", TVI_ROOT, TVI_LAST);
        splitter.SetSplitterPanes(tree, list);
        UpdateLayout();
        splitter.SetSplitterPos(150);
        return 0;
    }
    LRESULT OnDestroy(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        PostQuitMessage(1);
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnSelChanged(int, LPNMHDR header, BOOL&) {
        const auto* nm = reinterpret_cast<const NMTREEVIEWW*>(header);
        char16_t text[64] = {};
        tree.GetItemText(nm->itemNew.hItem, text, 64);
        selected = text;
        list.DeleteAllItems();
        list.InsertItem(0, u" Counter");
        list.SetItemText(0, 1, text);
        return 0;
    }
    LRESULT OnAbout(WORD, WORD, HWND, BOOL&) {
        ++abouts;
        return 0;
    }
    LRESULT OnExit(WORD, WORD, HWND, BOOL&) {
        PostMessage(WM_CLOSE);
        return 0;
    }
};

std::u16string StatusText(HWND bar, int part) {
    char16_t text[128] = {};
    SendMessageW(bar, SB_GETTEXTW, static_cast<WPARAM>(part), reinterpret_cast<LPARAM>(text));
    return text;
}

TEST_F(WtlTest, AFrameWithSplitterTreeListAndStatusBarFollowsAPerson) {
    RunProgram([] {
        CAppModule module;
        module.Init(nullptr, nullptr);
        CMessageLoop loop;
        module.AddMessageLoop(&loop);
        MainFrame frame;
        RECT place{20, 20, 600, 380};
        ASSERT_NE(frame.CreateEx(nullptr, place), nullptr);
        frame.ShowWindow(SW_SHOWNORMAL);
        SetActiveWindow(frame);
        char16_t title[32] = {};
        frame.GetWindowText(title, 32);
        EXPECT_EQ(std::u16string(title), u"Spy Tool") << "from the class's resource number";
        EXPECT_EQ(frame.GetMenu(), nullptr) << "the command bar draws the menu";
        EXPECT_EQ(frame.commandBar.GetButtonCount(), 3);

        InputScript script(frame);
        script.Settle();
        // The rebar holds the command bar and, on a second row, the toolbar; the panes fill
        // the client between it and the status bar.
        RECT rebar{};
        ::GetWindowRect(frame.m_hWndToolBar, &rebar);
        EXPECT_EQ(::SendMessageW(frame.m_hWndToolBar, RB_GETROWCOUNT, 0, 0), 2);
        RECT about{};
        frame.toolBar.GetRect(ID_APP_ABOUT, &about);
        POINT press{(about.left + about.right) / 2, (about.top + about.bottom) / 2};
        ::ClientToScreen(frame.toolBar, &press);
        frame.ScreenToClient(&press);
        script.Click(press);
        EXPECT_EQ(frame.abouts, 1) << "a toolbar button's command reaches the frame";

        RECT client{}, treeRect{}, listRect{}, statusRect{};
        frame.GetClientRect(&client);
        ::GetWindowRect(frame.tree, &treeRect);
        ::GetWindowRect(frame.list, &listRect);
        ::GetWindowRect(frame.status, &statusRect);
        EXPECT_EQ(treeRect.right - treeRect.left, 150);
        EXPECT_EQ(listRect.left - treeRect.right, frame.splitter.m_cxySplitBar);
        EXPECT_EQ(treeRect.bottom, statusRect.top);
        EXPECT_EQ(treeRect.top, rebar.bottom);
        EXPECT_EQ(StatusText(frame.status, 1), u"Streaming state: Running");
        int edges[3] = {};
        SendMessageW(frame.status, SB_GETPARTS, 3, reinterpret_cast<LPARAM>(edges));
        EXPECT_EQ(edges[2] - edges[1], 190);
        EXPECT_EQ(edges[1] - edges[0], 170);

        // A click in the tree: the frame hears TVN_SELCHANGED through the splitter.
        RECT item{};
        HTREEITEM host = frame.tree.GetNextSiblingItem(frame.tree.GetRootItem());
        frame.tree.GetItemRect(host, &item, TRUE);
        POINT at{(item.left + item.right) / 2, (item.top + item.bottom) / 2};
        ::ClientToScreen(frame.tree, &at);
        frame.ScreenToClient(&at);
        script.Click(at);
        EXPECT_EQ(frame.selected, u"Asio Host 0");
        EXPECT_EQ(frame.list.GetItemCount(), 1);

        // Dragging the bar moves it and sizes both panes.
        RECT bar{};
        frame.splitter.GetSplitterBarRect(&bar);
        POINT grab{(bar.left + bar.right) / 2, 100};
        ::ClientToScreen(frame.splitter, &grab);
        frame.ScreenToClient(&grab);
        script.Drag(grab, POINT{grab.x + 90, grab.y}, 3);
        EXPECT_EQ(frame.splitter.GetSplitterPos(), 240);
        ::GetWindowRect(frame.tree, &treeRect);
        EXPECT_EQ(treeRect.right - treeRect.left, 240);

        // A highlighted menu item's help; the closed menu gives the panes back.
        frame.SendMessage(WM_MENUSELECT, MAKEWPARAM(ID_APP_EXIT, 0),
                          reinterpret_cast<LPARAM>(frame.GetMenu()));
        EXPECT_TRUE(SendMessageW(frame.status, SB_ISSIMPLE, 0, 0));
        EXPECT_EQ(StatusText(frame.status, 255), u"Quit the application");
        frame.SendMessage(WM_MENUSELECT, MAKEWPARAM(0, 0xFFFF), 0);
        EXPECT_FALSE(SendMessageW(frame.status, SB_ISSIMPLE, 0, 0));
        dialog_test::ExpectLooksLike(frame, "frame.png");

        // Exit from the command bar's File menu (the click waits in the queue for the loop):
        // the loop ends with the frame's code.
        platform::gui::dialogs::SetPopupMenuScript([](HMENU, POINT, HWND) { return ID_APP_EXIT; });
        RECT file{};
        frame.commandBar.GetItemRect(0, &file);
        POINT open{(file.left + file.right) / 2, (file.top + file.bottom) / 2};
        ::ClientToScreen(frame.commandBar, &open);
        for (DWORD button : {MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_LEFTUP}) {
            INPUT in{};
            in.type = INPUT_MOUSE;
            in.mi = MOUSEINPUT{open.x, open.y, 0, button | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE,
                               0,      0};
            SendInput(1, &in, sizeof in);
        }
        EXPECT_EQ(loop.Run(), 1);
        platform::gui::dialogs::SetPopupMenuScript(nullptr);
        EXPECT_EQ(frame.m_hWnd, nullptr);
        module.RemoveMessageLoop();
        module.Term();
    });
}

} // namespace
