// The trackbar ("msctls_trackbar32"): a range, a position, line and page sizes, ticks
// (automatic or set), a selection range, the thumb dragged with the mouse or moved with
// keys, telling the parent through WM_HSCROLL/WM_VSCROLL (TB_* codes), custom draw and
// NM_RELEASEDCAPTURE.
#pragma once

#include <vector>

#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct TrackbarData : WindowLayerData {
    LONG min = 0, max = 100, pos = 0;
    LONG line = 1, page = 20;
    LONG frequency = 1;
    std::vector<DWORD> tics; // interior ticks, sorted
    LONG selStart = 0, selEnd = 0;
    int thumbLength = 20;
    bool focus = false;
    bool dragging = false;
    int dragOffset = 0; // pointer to thumb centre while dragging
    bool keyDown = false;
};

LRESULT TrackbarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The layout: the channel and the thumb in client coordinates.
RECT TrackbarChannel(HWND hwnd, const TrackbarData& data);
RECT TrackbarThumb(HWND hwnd, const TrackbarData& data);
// The channel as TBM_GETCHANNELRECT answers it (a vertical one in horizontal terms).
RECT TrackbarReportedChannel(HWND hwnd, const TrackbarData& data);

} // namespace platform::gui::controls
