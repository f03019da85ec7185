// The plain default frame of windows: the sizes WM_NCCALCSIZE takes off the window for its
// borders, caption and client edge, painting them for WM_NCPAINT, and hit testing them for
// WM_NCHITTEST.
#pragma once

#include "platform/gui/paint/winuser_paint.h"

namespace platform::gui::paint {

struct FrameMetrics {
    int border = 0;  // the outer frame on every side
    int caption = 0; // the caption strip below the top border (with its separator line)
    int edge = 0;    // the client edge inside the frame
};
FrameMetrics FrameOf(DWORD style, DWORD exStyle);

// The caption's buttons, in window coordinates (empty when the window has none).
struct CaptionParts {
    RECT caption{};
    RECT icon{};
    RECT close{};
    RECT maximize{};
    RECT minimize{};
};
CaptionParts CaptionOf(DWORD style, DWORD exStyle, SIZE window);

LRESULT DefaultNcCalcSize(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefaultNcPaint(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefaultNcHitTest(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT DefaultNcActivate(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::gui::paint
