// Frame windows: CFrameWindowImpl (a top-level window with a bar at the top, a status bar at
// the bottom and a client window filling the rest, its title, menu and icon from one
// resource number, menu-item help in the status bar), the multi-pane status bar, and update-UI
// state for menu items.
#pragma once

#include <vector>

#include "platform/gui/resources/toolbar_block.h"
#include "platform/gui/resources/winuser_resources.h"
#include "platform/gui/wtl/atlctrls.h"

// Builds the frame of a main window and keeps its parts in place. CreateEx loads the title, icon
// and menu by one resource number, then the helpers create a rebar, toolbar or status bar.
// UpdateLayout reads the stored bar and client handles on each resize and gives the client the
// space between the bars. Its WM_SIZE to the status bar also makes a multi-pane bar recompute its
// pane edges. Menu states are kept apart from the menus and written into them on request or just
// before a pop-up opens.
#define ATL_IDW_STATUS_BAR 0xE801
#define ATL_IDW_TOOLBAR 0xE800
#define ATL_IDS_IDLEMESSAGE 0xE001
#define ID_DEFAULT_PANE 0
#define ATL_IDW_BAND_FIRST 0xEB00
#define ATL_SIMPLE_REBAR_STYLE                                                                     \
    (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | RBS_VARHEIGHT | RBS_BANDBORDERS | \
     RBS_AUTOSIZE)
#define ATL_SIMPLE_REBAR_NOBORDER_STYLE                                                            \
    (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | RBS_VARHEIGHT | RBS_AUTOSIZE |    \
     CCS_NODIVIDER)
#define ATL_SIMPLE_TOOLBAR_STYLE                                                                   \
    (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | TBSTYLE_TOOLTIPS)
// CCS_NORESIZE and CCS_NOPARENTALIGN stop the toolbar from sizing itself and moving to the top of
// its parent, so the rebar band that holds it decides its place.
#define ATL_SIMPLE_TOOLBAR_PANE_STYLE                                                              \
    (WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | CCS_NODIVIDER | CCS_NORESIZE |    \
     CCS_NOPARENTALIGN | TBSTYLE_TOOLTIPS | TBSTYLE_FLAT)

namespace WTL {

// A window class whose title, menu and icon share one resource number.
struct CFrameWndClassInfo : ATL::CWndClassInfo {
    UINT m_uCommonResourceID;
};

} // namespace WTL

// The class data is a function-local static, shared by all windows of the class and writable:
// CreateEx stores the loaded icon in it. A system colour is given as its index plus one, the form
// Windows expects for a class brush, so COLOR_WINDOW (5) is stored as 6.
#define DECLARE_FRAME_WND_CLASS_EX(WndClassName, uCommonResourceID, style, bkgnd)                  \
    static WTL::CFrameWndClassInfo& GetWndClassInfo() {                                            \
        static WTL::CFrameWndClassInfo wc = {                                                      \
            {{sizeof(WNDCLASSEXW), static_cast<UINT>(style), nullptr, 0, 0, nullptr, nullptr,      \
              nullptr, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>((bkgnd) + 1)), nullptr,       \
              WndClassName, nullptr},                                                              \
             nullptr,                                                                              \
             nullptr,                                                                              \
             IDC_ARROW,                                                                            \
             TRUE,                                                                                 \
             0,                                                                                    \
             {}},                                                                                  \
            uCommonResourceID};                                                                    \
        return wc;                                                                                 \
    }

#define DECLARE_FRAME_WND_CLASS(WndClassName, uCommonResourceID)                                   \
    DECLARE_FRAME_WND_CLASS_EX(WndClassName, uCommonResourceID, 0, COLOR_WINDOW)

namespace WTL {

// T is the deriving class. Layout calls go through T, so it can replace UpdateLayout, and its own
// message map has to chain to this one or resizing, focus and menu help stop working.
template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CFrameWinTraits>
class CFrameWindowImpl : public ATL::CWindowImpl<T, TBase, TWinTraits> {
public:
    // Resource number 0 means no title, icon or menu; a deriving class declares its own number to
    // get them.
    DECLARE_FRAME_WND_CLASS(nullptr, 0)

    HWND m_hWndToolBar = nullptr;
    // UpdateLayout and OnMenuSelect work on this handle alone, so a status bar created separately,
    // such as a multi-pane one, has to be stored here to be placed and to show menu help.
    HWND m_hWndStatusBar = nullptr;
    // Null until a client window is stored here; until then layout, focus and background erasing
    // pass over it.
    HWND m_hWndClient = nullptr;
    HMENU m_hMenu = nullptr;

    // Title, menu and icon from the class's resource number.
    HWND CreateEx(HWND hWndParent = nullptr, ATL::_U_RECT rect = nullptr, DWORD dwStyle = 0,
                  DWORD dwExStyle = 0, LPVOID lpCreateParam = nullptr) {
        const UINT id = T::GetWndClassInfo().m_uCommonResourceID;
        HINSTANCE instance = platform::gui::wtl::ResourceInstance();
        WCHAR title[256] = {};
        if (id != 0)
            ::LoadStringW(instance, id, title, 256);
        // The icon goes into the shared class data before Create, because registration takes it
        // from there. A class that already has an icon keeps it, so later windows do not load it
        // again.
        if (id != 0 && T::GetWndClassInfo().m_wc.hIcon == nullptr) {
            T::GetWndClassInfo().m_wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(id));
        }
        m_hMenu = id != 0 ? ::LoadMenuW(instance, MAKEINTRESOURCEW(id)) : nullptr;
        HWND hWnd =
            this->Create(hWndParent, rect, title, dwStyle, dwExStyle, m_hMenu, lpCreateParam);
        // A window destroys its own menu when it goes, but here there is no window to do so.
        // Clearing the member keeps a dead handle from being used later.
        if (hWnd == nullptr && m_hMenu != nullptr) {
            ::DestroyMenu(m_hMenu);
            m_hMenu = nullptr;
        }
        return hWnd;
    }

    BOOL CreateSimpleStatusBar(LPCWSTR lpstrText,
                               DWORD dwStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN |
                                               WS_CLIPSIBLINGS | SBARS_SIZEGRIP,
                               UINT nID = ATL_IDW_STATUS_BAR) {
        // Created with no position or size: a status bar places itself at the bottom of its parent
        // when it gets WM_SIZE, which UpdateLayout sends.
        m_hWndStatusBar =
            ::CreateWindowExW(0, STATUSCLASSNAMEW, lpstrText, dwStyle, 0, 0, 0, 0, this->m_hWnd,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)),
                              platform::gui::wtl::ResourceInstance(), nullptr);
        return m_hWndStatusBar != nullptr;
    }

    // A rebar along the top as the frame's bar, for bands added below.
    BOOL CreateSimpleReBar(DWORD dwStyle = ATL_SIMPLE_REBAR_STYLE, UINT nID = ATL_IDW_TOOLBAR) {
        // Stored as the toolbar handle, so UpdateLayout reserves the rebar's height and
        // AddSimpleReBarBand adds its bands to it.
        m_hWndToolBar = CreateSimpleReBarCtrl(this->m_hWnd, dwStyle, nID);
        return m_hWndToolBar != nullptr;
    }
    static HWND CreateSimpleReBarCtrl(HWND hWndParent, DWORD dwStyle = ATL_SIMPLE_REBAR_STYLE,
                                      UINT nID = ATL_IDW_TOOLBAR) {
        return ::CreateWindowExW(0, REBARCLASSNAMEW, nullptr, dwStyle, 0, 0, 100, 100, hWndParent,
                                 reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)),
                                 platform::gui::wtl::ResourceInstance(), nullptr);
    }
    BOOL AddSimpleReBarBand(HWND hWndBand, LPCWSTR lpstrTitle = nullptr, BOOL bNewRow = FALSE,
                            int cxWidth = 0, BOOL bFullWidthAlways = FALSE) {
        return AddSimpleReBarBandCtrl(m_hWndToolBar, hWndBand, 0, lpstrTitle, bNewRow, cxWidth,
                                      bFullWidthAlways);
    }
    // A band for a toolbar (or a command bar): as tall as its buttons, at least as wide as
    // its first button (all of them with bFullWidthAlways), ids from ATL_IDW_BAND_FIRST.
    static BOOL AddSimpleReBarBandCtrl(HWND hWndReBar, HWND hWndBand, int nID = 0,
                                       LPCWSTR lpstrTitle = nullptr, BOOL bNewRow = FALSE,
                                       int cxWidth = 0, BOOL bFullWidthAlways = FALSE) {
        if (hWndReBar == nullptr || hWndBand == nullptr)
            return FALSE;
        // Both sizes come from toolbar messages and start at zero, so a child that does not answer
        // them gets a band with no minimum size.
        SIZE whole{};
        ::SendMessageW(hWndBand, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&whole));
        RECT first{};
        ::SendMessageW(hWndBand, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
        REBARBANDINFOW band{};
        band.cbSize = sizeof band;
        band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_ID | RBBIM_SIZE;
        band.fStyle = RBBS_CHILDEDGE | (bNewRow ? RBBS_BREAK : 0);
        // The text flag is set only with a title, so a band without one has no label area.
        if (lpstrTitle != nullptr) {
            band.fMask |= RBBIM_TEXT;
            band.lpText = const_cast<LPWSTR>(lpstrTitle);
        }
        band.hwndChild = hWndBand;
        band.cyMinChild = static_cast<UINT>(whole.cy);
        // With a first button ending at 23 and all buttons 230 wide, the band can shrink to 23, or
        // no further than 230 with bFullWidthAlways.
        band.cxMinChild = static_cast<UINT>(bFullWidthAlways ? whole.cx : first.right);
        band.cx = static_cast<UINT>(cxWidth > 0 ? cxWidth : whole.cx);
        // Without a given id, the number of bands already present is added to the base: the third
        // band gets 0xEB00 + 2 = 0xEB02.
        band.wID = static_cast<UINT>(
            nID != 0 ? nID : ATL_IDW_BAND_FIRST + ::SendMessageW(hWndReBar, RB_GETBANDCOUNT, 0, 0));
        // Index -1 puts the band after the existing ones.
        return static_cast<BOOL>(::SendMessageW(hWndReBar, RB_INSERTBANDW, static_cast<WPARAM>(-1),
                                                reinterpret_cast<LPARAM>(&band)));
    }
    // A toolbar from a toolbar resource and its bitmap: a button per command, separators
    // between.
    static HWND CreateSimpleToolBarCtrl(HWND hWndParent, UINT nResourceID,
                                        BOOL bInitialSeparator = FALSE,
                                        DWORD dwStyle = ATL_SIMPLE_TOOLBAR_STYLE,
                                        UINT nID = ATL_IDW_TOOLBAR) {
        HINSTANCE instance = platform::gui::wtl::ResourceInstance();
        // The layout is loaded before the window is created, so a missing resource returns null
        // without leaving an empty toolbar behind. The new bar is only returned; storing it or
        // putting it in a band is up to the caller.
        const auto layout = platform::gui::resources::LoadToolbarLayout(instance, nResourceID);
        if (!layout)
            return nullptr;
        HWND bar = ::CreateWindowExW(
            0, TOOLBARCLASSNAMEW, nullptr, dwStyle, 0, 0, 100, 100, hWndParent,
            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), instance, nullptr);
        if (bar == nullptr)
            return nullptr;
        ::SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        ::SendMessageW(bar, TB_SETBITMAPSIZE, 0, MAKELONG(layout->width, layout->height));
        // The toolbar has to know the structure size and the image size before any bitmap or
        // button is added, hence the two messages sent first.
        TBADDBITMAP add{instance, nResourceID};
        ::SendMessageW(bar, TB_ADDBITMAP, layout->commands.size(), reinterpret_cast<LPARAM>(&add));
        std::vector<TBBUTTON> buttons;
        if (bInitialSeparator)
            buttons.push_back(TBBUTTON{0, 0, 0, BTNS_SEP, {}, 0, 0});
        // Counts images, not entries, because separators have no picture in the bitmap: commands
        // 100, 0, 101 give image 0, a separator and image 1.
        int image = 0;
        for (std::uint16_t command : layout->commands)
            buttons.push_back(
                command == 0 ? TBBUTTON{0, 0, 0, BTNS_SEP, {}, 0, 0}
                             : TBBUTTON{image++, command, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0});
        // An empty layout skips the message and returns a bar without buttons.
        if (!buttons.empty())
            ::SendMessageW(bar, TB_ADDBUTTONSW, buttons.size(),
                           reinterpret_cast<LPARAM>(buttons.data()));
        return bar;
    }

    // The bar takes its height at the top, the status bar at the bottom, the client the rest.
    void UpdateLayout(BOOL bResizeBars = TRUE) {
        RECT rect{};
        this->GetClientRect(&rect);
        if (m_hWndToolBar != nullptr &&
            (::GetWindowLongPtrW(m_hWndToolBar, GWL_STYLE) & WS_VISIBLE)) {
            // The empty WM_SIZE makes a bar fit itself to the frame's new width, so its height is
            // read only afterwards.
            if (bResizeBars)
                ::SendMessageW(m_hWndToolBar, WM_SIZE, 0, 0);
            RECT bar{};
            ::GetWindowRect(m_hWndToolBar, &bar);
            rect.top += bar.bottom - bar.top;
        }
        if (m_hWndStatusBar != nullptr &&
            (::GetWindowLongPtrW(m_hWndStatusBar, GWL_STYLE) & WS_VISIBLE)) {
            if (bResizeBars)
                ::SendMessageW(m_hWndStatusBar, WM_SIZE, 0, 0);
            RECT bar{};
            ::GetWindowRect(m_hWndStatusBar, &bar);
            rect.bottom -= bar.bottom - bar.top;
        }
        if (m_hWndClient != nullptr)
            ::SetWindowPos(m_hWndClient, nullptr, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }

    BEGIN_MSG_MAP(CFrameWindowImpl)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_MENUSELECT, OnMenuSelect)
    NOTIFY_CODE_HANDLER(RBN_HEIGHTCHANGE, OnReBarHeightChange)
    END_MSG_MAP()

    // The rebar grew or shrank: the client follows.
    LRESULT OnReBarHeightChange(int, LPNMHDR, BOOL& bHandled) {
        // FALSE leaves the bars alone: the rebar has just set its own height, and another WM_SIZE
        // from inside its notification could start the cycle again.
        static_cast<T*>(this)->UpdateLayout(FALSE);
        bHandled = FALSE;
        return 0;
    }

    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        if (m_hWndClient != nullptr)
            return 1; // the client covers it
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        // A minimized frame has no useful client area, so the children keep their last layout.
        if (wParam != SIZE_MINIMIZED)
            static_cast<T*>(this)->UpdateLayout();
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        // The frame does not keep the keyboard focus; activating the window puts it into the
        // client.
        if (m_hWndClient != nullptr && ::IsWindowVisible(m_hWndClient))
            ::SetFocus(m_hWndClient);
        bHandled = FALSE;
        return 1;
    }
    // A highlighted menu item's help (its string's first line) in the status bar, in simple
    // mode; the closing menu gives the panes back.
    LRESULT OnMenuSelect(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        bHandled = FALSE;
        if (m_hWndStatusBar == nullptr)
            return 1;
        const WORD flags = HIWORD(wParam);
        // This pair of values is how Windows reports that the menu has closed. Leaving simple mode
        // brings back the panes and their texts.
        if (flags == 0xFFFF && lParam == 0) {
            ::SendMessageW(m_hWndStatusBar, SB_SIMPLE, FALSE, 0);
            return 1;
        }
        WCHAR text[256] = {};
        // For an item that opens a submenu the low word is a position, not a command id, so no
        // string is looked up and the help text is blank.
        if (!(flags & MF_POPUP)) {
            const UINT id = LOWORD(wParam);
            if (id >= 0xF000 && id < 0xF1F0)
                ::LoadStringW(platform::gui::wtl::ResourceInstance(), id, text, 256);
            else if (id != 0)
                ::LoadStringW(platform::gui::wtl::ResourceInstance(), id, text, 256);
            // Such strings hold the help and the tooltip separated by a newline: "Open a
            // file\nOpen" shows "Open a file".
            for (WCHAR* p = text; *p != 0; ++p)
                if (*p == u'\n') {
                    *p = 0;
                    break;
                }
        }
        ::SendMessageW(m_hWndStatusBar, SB_SIMPLE, TRUE, 0);
        ::SendMessageW(m_hWndStatusBar, SB_SETTEXTW, 255 | SBT_NOBORDERS,
                       reinterpret_cast<LPARAM>(text));
        return 1;
    }
};

// A status bar whose panes are named by ids: the default pane stretches, the others keep their
// widths (from the texts of their ids' strings until set).
template <class T, class TBase = CStatusBarCtrl>
class CMultiPaneStatusBarCtrlImpl : public ATL::CWindowImpl<T, TBase> {
public:
    // Superclassing registers a new class on top of the system status bar, which keeps drawing the
    // parts while this class handles WM_SIZE.
    DECLARE_WND_SUPERCLASS(u"WTL_MultiPaneStatusBar", STATUSCLASSNAMEW)

    std::vector<int> m_panes;
    // Runs parallel to m_panes, in pixels. The default pane's entry stays 0, so it reserves no
    // space of its own in the layout.
    std::vector<int> m_widths;

    HWND Create(HWND hWndParent, LPCWSTR lpstrText,
                DWORD dwStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS |
                                SBARS_SIZEGRIP,
                UINT nID = ATL_IDW_STATUS_BAR) {
        HWND hWnd =
            ATL::CWindowImpl<T, TBase>::Create(hWndParent, nullptr, lpstrText, dwStyle, 0, nID);
        return hWnd;
    }
    // Replaces the whole set of panes, dropping widths set earlier with SetPaneWidth. The ids are
    // copied, so the caller's array is not needed afterwards. A null array, or a count outside 1
    // to 256, is refused and changes nothing.
    BOOL SetPanes(int* pPanes, int nPanes, bool bSetText = true) {
        if (pPanes == nullptr || nPanes <= 0 || nPanes > 256)
            return FALSE;
        m_panes.assign(pPanes, pPanes + nPanes);
        m_widths.assign(static_cast<std::size_t>(nPanes), 0);
        HINSTANCE instance = platform::gui::wtl::ResourceInstance();
        for (int i = 0; i < nPanes; ++i) {
            if (m_panes[static_cast<std::size_t>(i)] == ID_DEFAULT_PANE)
                continue;
            WCHAR text[128] = {};
            ::LoadStringW(instance, static_cast<UINT>(m_panes[static_cast<std::size_t>(i)]), text,
                          128);
            // The 12 pixels are room around the text: a string 48 wide gives a pane of 60, and an
            // id without a string gives 12.
            m_widths[static_cast<std::size_t>(i)] = TextWidth(text) + 12;
        }
        // The parts have to exist before their texts are set, so the layout is applied first.
        UpdatePanesLayout();
        if (bSetText)
            for (int i = 0; i < nPanes; ++i)
                if (m_panes[static_cast<std::size_t>(i)] != ID_DEFAULT_PANE) {
                    WCHAR text[128] = {};
                    ::LoadStringW(instance, static_cast<UINT>(m_panes[static_cast<std::size_t>(i)]),
                                  text, 128);
                    this->SetText(i, text);
                }
        return TRUE;
    }
    // With a repeated id the first pane wins; -1 means the id is not among the panes.
    int GetPaneIndexFromID(int nPaneID) const {
        for (std::size_t i = 0; i < m_panes.size(); ++i)
            if (m_panes[i] == nPaneID)
                return static_cast<int>(i);
        return -1;
    }
    BOOL SetPaneWidth(int nPaneID, int cxWidth) {
        const int index = GetPaneIndexFromID(nPaneID);
        // The default pane has no width to set, since it lives from what the others leave.
        if (index < 0 || nPaneID == ID_DEFAULT_PANE || cxWidth < 0)
            return FALSE;
        m_widths[static_cast<std::size_t>(index)] = cxWidth;
        UpdatePanesLayout();
        return TRUE;
    }
    BOOL SetPaneText(int nPaneID, LPCWSTR lpstrText, int nType = 0) {
        const int index = GetPaneIndexFromID(nPaneID);
        return index >= 0 && this->SetText(index, lpstrText, nType);
    }
    // Right edges: the fixed panes from the right, the default pane takes what is left.
    BOOL UpdatePanesLayout() {
        if (m_panes.empty())
            return FALSE;
        RECT client{};
        this->GetClientRect(&client);
        // With panes default, A and B, widths 0, 50 and 60 and a usable right edge at 400, the
        // loop runs backwards: B ends at 400, A at 340 and the default pane at 290, so it spans 0
        // to 290.
        std::vector<int> edges(m_panes.size());
        int right = client.right;
        // Keeps the last pane clear of the sizing grip, taking a scroll bar's width as the size of
        // the grip.
        if (this->GetStyle() & SBARS_SIZEGRIP)
            right -= ::GetSystemMetrics(SM_CXVSCROLL);
        for (std::size_t i = m_panes.size(); i-- > 0;) {
            edges[i] = right;
            right -= m_widths[i];
        }
        return this->SetParts(static_cast<int>(edges.size()), edges.data());
    }

    BEGIN_MSG_MAP(CMultiPaneStatusBarCtrlImpl)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    END_MSG_MAP()

    LRESULT OnSize(UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL&) {
        // The status bar resizes itself first; the edges are then computed from its new client
        // width. Before SetPanes has run, the layout call returns without touching the parts.
        const LRESULT result = this->DefWindowProc(uMsg, wParam, lParam);
        UpdatePanesLayout();
        return result;
    }

private:
    int TextWidth(LPCWSTR text) {
        HDC dc = ::CreateCompatibleDC(nullptr);
        // Measured with the bar's own font, or the stock GUI font if none was set, since a width
        // taken in another font could cut the text.
        HFONT font = this->GetFont();
        HGDIOBJ old = ::SelectObject(dc, font != nullptr ? static_cast<HGDIOBJ>(font)
                                                         : ::GetStockObject(DEFAULT_GUI_FONT));
        SIZE size{};
        int n = 0;
        while (text[n] != 0)
            ++n;
        ::GetTextExtentPoint32W(dc, text, n, &size);
        ::SelectObject(dc, old);
        ::DeleteDC(dc);
        return size.cx;
    }
};

class CMultiPaneStatusBarCtrl : public CMultiPaneStatusBarCtrlImpl<CMultiPaneStatusBarCtrl> {
public:
    DECLARE_WND_SUPERCLASS(u"WTL_MultiPaneStatusBar", STATUSCLASSNAMEW)
};

// Enabled and checked state of menu items, applied to the window's menu on request.
template <class T>
class CUpdateUI {
public:
    struct _AtlUpdateUIMap {
        WORD m_nID;
        WORD m_wType;
    };
    // Bits to be combined in m_wType, telling which kinds of interface element a command appears
    // in.
    enum { UPDUI_MENUPOPUP = 0x0001, UPDUI_MENUBAR = 0x0002, UPDUI_TOOLBAR = 0x0008 };

    // Bit 1 means disabled, so a state of 0 is an enabled, unchecked item. Only the record changes
    // here; the menu follows at the next UIUpdateMenuBar or when its pop-up opens.
    BOOL UIEnable(int nID, BOOL bEnable) { return Set(nID, bEnable ? 0 : 1, 1); }
    BOOL UISetCheck(int nID, int nCheck) { return Set(nID, nCheck ? 2 : 0, 2); }
    // Needed when the menu bar should show new states at once; returns FALSE for a window without
    // a menu of its own.
    BOOL UIUpdateMenuBar() {
        HMENU menu = ::GetMenu(static_cast<T*>(this)->m_hWnd);
        if (menu == nullptr)
            return FALSE;
        Apply(menu);
        return TRUE;
    }
    BOOL UIUpdateToolBar(BOOL = FALSE) { return TRUE; }

    BEGIN_MSG_MAP(CUpdateUI)
    MESSAGE_HANDLER(WM_INITMENUPOPUP, OnInitMenuPopup)
    END_MSG_MAP()

    // A pop-up about to show (from the menu bar or the command bar) gets the states.
    LRESULT OnInitMenuPopup(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        // Left unhandled, so other handlers of the same message still get to see the pop-up.
        bHandled = FALSE;
        Apply(reinterpret_cast<HMENU>(wParam));
        return 0;
    }

private:
    void Apply(HMENU menu) {
        if (menu == nullptr)
            return;
        // Lookup by command also searches submenus, so one call on the menu bar reaches the items
        // in its pop-ups. Ids not in this menu are passed over, and items never given a state keep
        // the one from their resource.
        for (const auto& [id, state] : m_state) {
            ::EnableMenuItem(menu, id, MF_BYCOMMAND | ((state & 1) ? MF_GRAYED : MF_ENABLED));
            ::CheckMenuItem(menu, id, MF_BYCOMMAND | ((state & 2) ? MF_CHECKED : MF_UNCHECKED));
        }
    }
    BOOL Set(int nID, UINT value, UINT mask) {
        for (auto& [id, state] : m_state)
            if (id == static_cast<UINT>(nID)) {
                // Only the bits in mask change: an item in state 2 (checked) that is then disabled
                // becomes (2 & ~1) | 1 = 3, and unchecking it leaves 1.
                state = (state & ~mask) | value;
                return TRUE;
            }
        // An id is recorded at its first use, with the other bit clear, so an item that is only
        // checked counts as enabled.
        m_state.emplace_back(static_cast<UINT>(nID), value);
        return TRUE;
    }
    // Pairs of command id and state bits, one per id, since Set looks for an existing entry before
    // adding.
    std::vector<std::pair<UINT, UINT>> m_state;
};

} // namespace WTL

// Opens a static function and its table and leaves both unfinished, so the entries and
// END_UPDATE_UI_MAP have to follow directly. The class using it has to derive from CUpdateUI,
// where _AtlUpdateUIMap is declared.
#define BEGIN_UPDATE_UI_MAP(thisClass)                                                             \
    static const _AtlUpdateUIMap* GetUpdateUIMap() {                                               \
        static const _AtlUpdateUIMap theMap[] = {
#define UPDATE_ELEMENT(nID, wType) {nID, wType},
// Closes the table with an entry of id 0xFFFF and type 0, which marks the end for a reader that
// has only the pointer, and so 0xFFFF cannot serve as a command id in the map.
#define END_UPDATE_UI_MAP()                                                                        \
    { static_cast<WORD>(-1), 0 }                                                                   \
    }                                                                                              \
    ;                                                                                              \
    return theMap;                                                                                 \
    }

#ifndef _WTL_NO_AUTOMATIC_NAMESPACE
using namespace WTL;
#endif
