// The "Static" class: text (left, centred, right, simple, without word wrap), icons and
// bitmaps, rectangles and frames (black, grey, white, etched), sunken borders, owner-drawn
// statics, and the clicks of notifying statics.
#pragma once

#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct StaticData : WindowLayerData {
    HFONT font = nullptr;
    HANDLE image = nullptr;
    UINT imageType = 0; // IMAGE_ICON or IMAGE_BITMAP
};

LRESULT StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::gui::controls
