// The splitter window: two panes side by side (or one above the other) with a bar between
// them that the user drags; the panes are laid out again whenever the splitter is sized or the
// bar moves. Notifications from the panes go on to the splitter's parent.
#pragma once

#include <algorithm>

#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/wtl/atlwin.h"

// Splits one client area into two panes with a draggable bar, working from two values: the
// splitter rectangle and the bar's offset from its left or top edge. Sizing the window updates the
// rectangle, SetSplitterPos updates the offset, and UpdateSplitterLayout turns both into pane and
// bar positions. Layout waits until the offset has been set, so the rectangle has to be known
// first and SetSplitterPos called after it. CSplitterImpl holds this logic for a window class T,
// and CSplitterWindowImpl adds the window itself and chains its messages to that logic.
#define SPLIT_PANE_LEFT 0
#define SPLIT_PANE_RIGHT 1
#define SPLIT_PANE_TOP SPLIT_PANE_LEFT
#define SPLIT_PANE_BOTTOM SPLIT_PANE_RIGHT
#define SPLIT_PANE_NONE -1

namespace WTL {

template <class T, bool t_bVertical = true>
class CSplitterImpl {
public:
    HWND m_hWndPane[2] = {nullptr, nullptr};
    RECT m_rcSplitter{};
    // Offset of the bar from the left or top edge of m_rcSplitter, not a client coordinate; a
    // negative value means not placed yet and holds back the layout and the painting of the bar.
    int m_xySplitterPos = -1;
    int m_nDefActivePane = SPLIT_PANE_NONE;
    int m_cxySplitBar = 4;
    int m_cxyMin = 0;
    int m_cxyDragOffset = 0;
    bool m_bFullDrag = true;

    void SetSplitterRect(LPRECT lpRect = nullptr, bool bUpdate = true) {
        if (lpRect == nullptr)
            static_cast<T*>(this)->GetClientRect(&m_rcSplitter);
        else
            m_rcSplitter = *lpRect;
        if (bUpdate)
            UpdateSplitterLayout();
    }
    // A position beyond the splitter keeps the bar inside it.
    bool SetSplitterPos(int xyPos = -1, bool bUpdate = true) {
        const int extent = Extent();
        // A negative position asks for the middle: an extent of 400 with a bar of 4 gives 198.
        if (xyPos < 0)
            xyPos = (extent - m_cxySplitBar) / 2;
        // With an extent of 400, a bar of 4 and a minimum of 50, the position is held between 50
        // and 346, which leaves 50 for the second pane. In a splitter too small for both minimums
        // the first pane's minimum wins.
        xyPos = std::max(m_cxyMin, std::min(xyPos, extent - m_cxySplitBar - m_cxyMin));
        xyPos = std::max(xyPos, 0);
        const bool changed = xyPos != m_xySplitterPos;
        m_xySplitterPos = xyPos;
        if (bUpdate && changed)
            UpdateSplitterLayout();
        return changed;
    }
    int GetSplitterPos() const { return m_xySplitterPos; }
    void SetSplitterPanes(HWND hWndLeftTop, HWND hWndRightBottom, bool bUpdate = true) {
        m_hWndPane[SPLIT_PANE_LEFT] = hWndLeftTop;
        m_hWndPane[SPLIT_PANE_RIGHT] = hWndRightBottom;
        if (bUpdate)
            UpdateSplitterLayout();
    }
    bool SetSplitterPane(int nPane, HWND hWnd, bool bUpdate = true) {
        if (nPane != SPLIT_PANE_LEFT && nPane != SPLIT_PANE_RIGHT)
            return false;
        m_hWndPane[nPane] = hWnd;
        if (bUpdate)
            UpdateSplitterLayout();
        return true;
    }
    HWND GetSplitterPane(int nPane) const {
        return nPane == SPLIT_PANE_LEFT || nPane == SPLIT_PANE_RIGHT ? m_hWndPane[nPane] : nullptr;
    }
    bool SetActivePane(int nPane) {
        if ((nPane != SPLIT_PANE_LEFT && nPane != SPLIT_PANE_RIGHT) || m_hWndPane[nPane] == nullptr)
            return false;
        ::SetFocus(m_hWndPane[nPane]);
        m_nDefActivePane = nPane;
        return true;
    }
    bool GetSplitterBarRect(LPRECT lpRect) const {
        if (m_xySplitterPos < 0)
            return false;
        *lpRect = m_rcSplitter;
        if (t_bVertical) {
            lpRect->left = m_rcSplitter.left + m_xySplitterPos;
            lpRect->right = lpRect->left + m_cxySplitBar;
        } else {
            lpRect->top = m_rcSplitter.top + m_xySplitterPos;
            lpRect->bottom = lpRect->top + m_cxySplitBar;
        }
        return true;
    }
    void UpdateSplitterLayout() {
        if (m_xySplitterPos < 0)
            return;
        T* self = static_cast<T*>(this);
        for (int pane = 0; pane < 2; ++pane) {
            if (m_hWndPane[pane] == nullptr)
                continue;
            RECT r = m_rcSplitter;
            // The first pane ends where the bar starts and the second starts where it ends: at
            // position 100 with a bar of 4, in a splitter from 0 to 300, they cover 0 to 100 and
            // 104 to 300.
            if (t_bVertical) {
                if (pane == SPLIT_PANE_LEFT)
                    r.right = r.left + m_xySplitterPos;
                else
                    r.left = r.left + m_xySplitterPos + m_cxySplitBar;
            } else {
                if (pane == SPLIT_PANE_TOP)
                    r.bottom = r.top + m_xySplitterPos;
                else
                    r.top = r.top + m_xySplitterPos + m_cxySplitBar;
            }
            ::SetWindowPos(m_hWndPane[pane], nullptr, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
        RECT bar{};
        if (GetSplitterBarRect(&bar))
            self->InvalidateRect(&bar, TRUE);
    }

    BEGIN_MSG_MAP(CSplitterImpl)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    END_MSG_MAP()

    LRESULT OnPaint(UINT, WPARAM, LPARAM, BOOL&) {
        T* self = static_cast<T*>(this);
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint have to run even when there is no bar to draw, since they clear
        // the update region; otherwise WM_PAINT would keep coming.
        HDC dc = ::BeginPaint(self->m_hWnd, &ps);
        RECT bar{};
        if (dc != nullptr && GetSplitterBarRect(&bar))
            ::FillRect(dc, &bar, ::GetSysColorBrush(COLOR_3DFACE));
        ::EndPaint(self->m_hWnd, &ps);
        return 0;
    }
    LRESULT OnSetCursor(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        T* self = static_cast<T*>(this);
        POINT p{};
        ::GetCursorPos(&p);
        self->ScreenToClient(&p);
        // A child window's WM_SETCURSOR also reaches its parent, with the child in wParam, so the
        // handle is compared to leave the panes' cursors alone.
        if (reinterpret_cast<HWND>(wParam) == self->m_hWnd && LOWORD(lParam) == HTCLIENT &&
            IsOverBar(p)) {
            ::SetCursor(::LoadCursorW(nullptr, t_bVertical ? IDC_SIZEWE : IDC_SIZENS));
            return TRUE;
        }
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL&) {
        T* self = static_cast<T*>(this);
        const POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        if (IsOverBar(p)) {
            ::SetCapture(self->m_hWnd);
            // With the bar at 200 and a press at 203 the offset is 3; moving the mouse to 253 then
            // puts the bar at 250, so it does not jump under the mouse.
            m_cxyDragOffset =
                (t_bVertical ? p.x - m_rcSplitter.left : p.y - m_rcSplitter.top) - m_xySplitterPos;
        }
        return 0;
    }
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL&) {
        T* self = static_cast<T*>(this);
        if (::GetCapture() != self->m_hWnd)
            return 0;
        // Under capture the mouse can be left of or above the client area, so the words are taken
        // as signed: 0xFFFB is -5, not 65531.
        const POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        const int at =
            (t_bVertical ? p.x - m_rcSplitter.left : p.y - m_rcSplitter.top) - m_cxyDragOffset;
        // Without full drag the position is stored here and the panes follow in OnLButtonUp.
        // UpdateWindow paints what the layout invalidated at once, without waiting for the message
        // queue to empty.
        if (SetSplitterPos(at, m_bFullDrag))
            self->UpdateWindow();
        return 0;
    }
    LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL&) {
        T* self = static_cast<T*>(this);
        if (::GetCapture() == self->m_hWnd) {
            ::ReleaseCapture();
            UpdateSplitterLayout();
        }
        return 0;
    }
    LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL&) { return 0; }
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        // Focus given to the splitter itself goes on to the default pane; without one, the message
        // is left to the rest of the search.
        if (m_nDefActivePane == SPLIT_PANE_LEFT || m_nDefActivePane == SPLIT_PANE_RIGHT) {
            if (m_hWndPane[m_nDefActivePane] != nullptr) {
                ::SetFocus(m_hWndPane[m_nDefActivePane]);
                return 0;
            }
        }
        bHandled = FALSE;
        return 0;
    }

private:
    int Extent() const {
        return t_bVertical ? m_rcSplitter.right - m_rcSplitter.left
                           : m_rcSplitter.bottom - m_rcSplitter.top;
    }
    bool IsOverBar(POINT p) const {
        RECT bar{};
        return GetSplitterBarRect(&bar) && ::PtInRect(&bar, p);
    }
};

template <class T, bool t_bVertical = true, class TBase = ATL::CWindow,
          class TWinTraits = ATL::CControlWinTraits>
class CSplitterWindowImpl : public ATL::CWindowImpl<T, TBase, TWinTraits>,
                            public CSplitterImpl<T, t_bVertical> {
public:
    DECLARE_WND_CLASS_EX(nullptr, CS_DBLCLKS, COLOR_WINDOW)
    using Splitter = CSplitterImpl<T, t_bVertical>;

    // The splitter's map comes after this class's own handlers, and notifications are forwarded
    // after that. Answering WM_ERASEBKGND with 1 skips the background fill, which the panes and
    // the bar would paint over with a flicker.
    BEGIN_MSG_MAP(CSplitterWindowImpl)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(Splitter)
    FORWARD_NOTIFICATIONS()
    END_MSG_MAP()

    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        // A minimised window has an empty client area; keeping the old rectangle avoids squeezing
        // the panes to nothing.
        if (wParam != SIZE_MINIMIZED)
            this->SetSplitterRect();
        bHandled = FALSE;
        return 1;
    }
};

template <bool t_bVertical = true>
class CSplitterWindowT : public CSplitterWindowImpl<CSplitterWindowT<t_bVertical>, t_bVertical> {
public:
    DECLARE_WND_CLASS_EX(u"WTL_SplitterWindow", CS_DBLCLKS, COLOR_WINDOW)
};

using CSplitterWindow = CSplitterWindowT<true>;
using CHorSplitterWindow = CSplitterWindowT<false>;

} // namespace WTL

#ifndef _WTL_NO_AUTOMATIC_NAMESPACE
using namespace WTL;
#endif
