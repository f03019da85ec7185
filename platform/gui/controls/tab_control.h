// The tab control ("SysTabControl32"): a row of tabs with texts and item data, the current
// tab chosen by a click or the arrow keys after the parent allowed it (TCN_SELCHANGING,
// then TCN_SELCHANGE), the display area (TCM_ADJUSTRECT) and hit testing.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct TabItem {
    std::u16string text;
    int image = -1;
    LPARAM param = 0;
};

struct TabData : WindowLayerData {
    std::vector<TabItem> items;
    int current = -1;
    HFONT font = nullptr;
    bool focus = false;
    int fixedWidth = 0, fixedHeight = 0; // TCM_SETITEMSIZE
};

LRESULT TabControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::gui::controls
