// Frame windows: CFrameWindowImpl (a top-level window with a bar at the top, a status bar at
// the bottom and a client window filling the rest, its title, menu and icon from one
// resource number, menu-item help in the status bar), the multi-pane status bar, and update-UI
// state for menu items.
#pragma once

#include <vector>

#include "platform/gui/resources/winuser_resources.h"
#include "platform/gui/wtl/atlctrls.h"

#define ATL_IDW_STATUS_BAR 0xE801
#define ATL_IDW_TOOLBAR 0xE800
#define ATL_IDS_IDLEMESSAGE 0xE001
#define ID_DEFAULT_PANE 0

namespace WTL {

// A window class whose title, menu and icon share one resource number.
struct CFrameWndClassInfo : ATL::CWndClassInfo {
    UINT m_uCommonResourceID;
};

} // namespace WTL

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

template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CFrameWinTraits>
class CFrameWindowImpl : public ATL::CWindowImpl<T, TBase, TWinTraits> {
public:
    DECLARE_FRAME_WND_CLASS(nullptr, 0)

    HWND m_hWndToolBar = nullptr;
    HWND m_hWndStatusBar = nullptr;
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
        if (id != 0 && T::GetWndClassInfo().m_wc.hIcon == nullptr) {
            T::GetWndClassInfo().m_wc.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(id));
        }
        m_hMenu = id != 0 ? ::LoadMenuW(instance, MAKEINTRESOURCEW(id)) : nullptr;
        HWND hWnd =
            this->Create(hWndParent, rect, title, dwStyle, dwExStyle, m_hMenu, lpCreateParam);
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
        m_hWndStatusBar =
            ::CreateWindowExW(0, STATUSCLASSNAMEW, lpstrText, dwStyle, 0, 0, 0, 0, this->m_hWnd,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)),
                              platform::gui::wtl::ResourceInstance(), nullptr);
        return m_hWndStatusBar != nullptr;
    }

    // The bar takes its height at the top, the status bar at the bottom, the client the rest.
    void UpdateLayout(BOOL bResizeBars = TRUE) {
        RECT rect{};
        this->GetClientRect(&rect);
        if (m_hWndToolBar != nullptr &&
            (::GetWindowLongPtrW(m_hWndToolBar, GWL_STYLE) & WS_VISIBLE)) {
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
    END_MSG_MAP()

    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        if (m_hWndClient != nullptr)
            return 1; // the client covers it
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        if (wParam != SIZE_MINIMIZED)
            static_cast<T*>(this)->UpdateLayout();
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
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
        if (flags == 0xFFFF && lParam == 0) {
            ::SendMessageW(m_hWndStatusBar, SB_SIMPLE, FALSE, 0);
            return 1;
        }
        WCHAR text[256] = {};
        if (!(flags & MF_POPUP)) {
            const UINT id = LOWORD(wParam);
            if (id >= 0xF000 && id < 0xF1F0)
                ::LoadStringW(platform::gui::wtl::ResourceInstance(), id, text, 256);
            else if (id != 0)
                ::LoadStringW(platform::gui::wtl::ResourceInstance(), id, text, 256);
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
    DECLARE_WND_SUPERCLASS(u"WTL_MultiPaneStatusBar", STATUSCLASSNAMEW)

    std::vector<int> m_panes;
    std::vector<int> m_widths;

    HWND Create(HWND hWndParent, LPCWSTR lpstrText,
                DWORD dwStyle = WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS |
                                SBARS_SIZEGRIP,
                UINT nID = ATL_IDW_STATUS_BAR) {
        HWND hWnd =
            ATL::CWindowImpl<T, TBase>::Create(hWndParent, nullptr, lpstrText, dwStyle, 0, nID);
        return hWnd;
    }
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
            m_widths[static_cast<std::size_t>(i)] = TextWidth(text) + 12;
        }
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
    int GetPaneIndexFromID(int nPaneID) const {
        for (std::size_t i = 0; i < m_panes.size(); ++i)
            if (m_panes[i] == nPaneID)
                return static_cast<int>(i);
        return -1;
    }
    BOOL SetPaneWidth(int nPaneID, int cxWidth) {
        const int index = GetPaneIndexFromID(nPaneID);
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
        std::vector<int> edges(m_panes.size());
        int right = client.right;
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
        const LRESULT result = this->DefWindowProc(uMsg, wParam, lParam);
        UpdatePanesLayout();
        return result;
    }

private:
    int TextWidth(LPCWSTR text) {
        HDC dc = ::CreateCompatibleDC(nullptr);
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
    enum { UPDUI_MENUPOPUP = 0x0001, UPDUI_MENUBAR = 0x0002, UPDUI_TOOLBAR = 0x0008 };

    BOOL UIEnable(int nID, BOOL bEnable) { return Set(nID, bEnable ? 0 : 1, 1); }
    BOOL UISetCheck(int nID, int nCheck) { return Set(nID, nCheck ? 2 : 0, 2); }
    BOOL UIUpdateMenuBar() {
        HMENU menu = ::GetMenu(static_cast<T*>(this)->m_hWnd);
        if (menu == nullptr)
            return FALSE;
        for (const auto& [id, state] : m_state) {
            ::EnableMenuItem(menu, id, MF_BYCOMMAND | ((state & 1) ? MF_GRAYED : MF_ENABLED));
            ::CheckMenuItem(menu, id, MF_BYCOMMAND | ((state & 2) ? MF_CHECKED : MF_UNCHECKED));
        }
        return TRUE;
    }
    BOOL UIUpdateToolBar(BOOL = FALSE) { return TRUE; }

    BEGIN_MSG_MAP(CUpdateUI)
    END_MSG_MAP()

private:
    BOOL Set(int nID, UINT value, UINT mask) {
        for (auto& [id, state] : m_state)
            if (id == static_cast<UINT>(nID)) {
                state = (state & ~mask) | value;
                return TRUE;
            }
        m_state.emplace_back(static_cast<UINT>(nID), value);
        return TRUE;
    }
    std::vector<std::pair<UINT, UINT>> m_state;
};

} // namespace WTL

#define BEGIN_UPDATE_UI_MAP(thisClass)                                                             \
    static const _AtlUpdateUIMap* GetUpdateUIMap() {                                               \
        static const _AtlUpdateUIMap theMap[] = {
#define UPDATE_ELEMENT(nID, wType) {nID, wType},
#define END_UPDATE_UI_MAP()                                                                        \
    { static_cast<WORD>(-1), 0 }                                                                   \
    }                                                                                              \
    ;                                                                                              \
    return theMap;                                                                                 \
    }

#ifndef _WTL_NO_AUTOMATIC_NAMESPACE
using namespace WTL;
#endif
