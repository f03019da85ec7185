// CDialogResize: a dialog's controls follow its size by the rules of its resize map (grow
// with the width or height, move right or down, stay centred), measured from the sizes they
// had when the map was read; the dialog can keep its first size as its smallest.
#pragma once

#include <vector>

#include "platform/gui/wtl/atlwin.h"

namespace WTL {

// Keeps a dialog's controls in step with its size by recomputing their rectangles from a recorded
// starting state. DlgResize_Init stores the client size and the controls' rectangles as the
// baseline, and later WM_SIZE messages go through DlgResize_UpdateLayout, which adds the
// difference in size to those stored rectangles. The class is a mixin: T derives from it, supplies
// the window methods and GetDlgResizeMap, and passes messages on to its map. DlgResize_Init has to
// run once the controls exist, because identifiers without a control are left out of the baseline.
template <class T>
class CDialogResize {
public:
    enum {
        DLSZ_SIZE_X = 0x00000001,
        DLSZ_SIZE_Y = 0x00000002,
        DLSZ_MOVE_X = 0x00000004,
        DLSZ_MOVE_Y = 0x00000008,
        DLSZ_REPAINT = 0x00000010,
        DLSZ_CENTER_X = 0x00000020,
        DLSZ_CENTER_Y = 0x00000040,
    };
    struct _AtlDlgResizeMap {
        int m_nCtlID;
        DWORD m_dwResizeFlags;
    };
    struct _AtlDlgResizeData {
        int m_nCtlID;
        DWORD m_dwResizeFlags;
        RECT m_rect;
    };

    std::vector<_AtlDlgResizeData> m_arrData;
    SIZE m_sizeDialog{};
    POINT m_ptMinTrackSize{-1, -1};
    bool m_bMinTrackSize = false;

    // Reads the map against the controls as they are now. The gripper is not offered: the
    // machine has no size-grip scroll bar.
    void DlgResize_Init(bool bAddGripper = true, bool bUseMinTrackSize = true,
                        DWORD dwForceStyle = WS_CLIPCHILDREN) {
        (void)bAddGripper;
        T* self = static_cast<T*>(this);
        if (dwForceStyle != 0)
            self->ModifyStyle(0, dwForceStyle);
        RECT client{};
        self->GetClientRect(&client);
        m_sizeDialog = SIZE{client.right, client.bottom};
        m_bMinTrackSize = bUseMinTrackSize;
        if (bUseMinTrackSize) {
            // The outer window is measured here, not the client area, because ptMinTrackSize in
            // MINMAXINFO counts the frame and caption too.
            RECT window{};
            self->GetWindowRect(&window);
            m_ptMinTrackSize = POINT{window.right - window.left, window.bottom - window.top};
        }
        // A second call replaces the baseline instead of adding duplicate entries.
        m_arrData.clear();
        // The entry with identifier -1 ends the table, so a control whose identifier is -1 cannot
        // be listed.
        for (const _AtlDlgResizeMap* entry = T::GetDlgResizeMap(); entry->m_nCtlID != -1; ++entry) {
            HWND control = self->GetDlgItem(entry->m_nCtlID);
            if (control == nullptr)
                continue;
            RECT r{};
            ::GetWindowRect(control, &r);
            // Window rectangles come in screen coordinates, but SetWindowPos places a child in its
            // parent's client coordinates; with the client origin at 100,120, a corner at 110,140
            // is stored as 10,20.
            POINT corners[2] = {{r.left, r.top}, {r.right, r.bottom}};
            self->ScreenToClient(&corners[0]);
            self->ScreenToClient(&corners[1]);
            m_arrData.push_back(
                _AtlDlgResizeData{entry->m_nCtlID, entry->m_dwResizeFlags,
                                  RECT{corners[0].x, corners[0].y, corners[1].x, corners[1].y}});
        }
    }

    void DlgResize_UpdateLayout(int cxWidth, int cyHeight) {
        T* self = static_cast<T*>(this);
        const int dx = cxWidth - m_sizeDialog.cx, dy = cyHeight - m_sizeDialog.cy;
        for (const _AtlDlgResizeData& data : m_arrData) {
            HWND control = self->GetDlgItem(data.m_nCtlID);
            if (control == nullptr)
                continue;
            // Working on a copy of the baseline keeps rounding from building up over many resizes
            // and brings a control back exactly when the old size returns.
            RECT r = data.m_rect;
            Follow(data.m_dwResizeFlags, DLSZ_SIZE_X, DLSZ_MOVE_X, DLSZ_CENTER_X, dx, r.left,
                   r.right);
            Follow(data.m_dwResizeFlags, DLSZ_SIZE_Y, DLSZ_MOVE_Y, DLSZ_CENTER_Y, dy, r.top,
                   r.bottom);
            ::SetWindowPos(control, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            if (data.m_dwResizeFlags & DLSZ_REPAINT)
                ::InvalidateRect(control, nullptr, TRUE);
        }
    }

    BEGIN_MSG_MAP(CDialogResize)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    END_MSG_MAP()

    LRESULT OnSize(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
        // Minimising reports a size of 0 by 0, which would shrink and shift the controls for
        // nothing.
        if (wParam != SIZE_MINIMIZED)
            DlgResize_UpdateLayout(LOWORD(lParam), HIWORD(lParam));
        return 0;
    }
    LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        if (m_bMinTrackSize && lParam != 0)
            reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = m_ptMinTrackSize;
        else
            bHandled = FALSE;
        return 0;
    }

private:
    // Growing adds the change to the far edge; moving adds it to both edges (both rules
    // together add up); centring moves by half of it.
    static void Follow(DWORD flags, DWORD size, DWORD move, DWORD centre, int delta, LONG& low,
                       LONG& high) {
        // With delta 50 and edges 100 and 200, growing gives 100 and 250; with moving as well the
        // result is 150 and 300.
        if (flags & size)
            high += delta;
        if (flags & move) {
            low += delta;
            high += delta;
        } else if ((flags & centre) && !(flags & size)) {
            // Centring yields to growing or moving on the same axis. Halving drops the remainder,
            // so a delta of 5 moves both edges by 2.
            low += delta / 2;
            high += delta / 2;
        }
    }
};

} // namespace WTL

#ifndef _WTL_NO_AUTOMATIC_NAMESPACE
using namespace WTL;
#endif

#define BEGIN_DLGRESIZE_MAP(thisClass)                                                             \
    static const _AtlDlgResizeMap* GetDlgResizeMap() {                                             \
        static const _AtlDlgResizeMap theMap[] = {
#define DLGRESIZE_CONTROL(id, flags) {id, flags},
// Adds the closing -1 entry that DlgResize_Init stops at, then ends the array and the function.
#define END_DLGRESIZE_MAP()                                                                        \
    { -1, 0 }                                                                                      \
    }                                                                                              \
    ;                                                                                              \
    return theMap;                                                                                 \
    }
