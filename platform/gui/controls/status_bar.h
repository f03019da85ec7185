// The status bar ("msctls_statusbar32"): a strip along its parent's bottom edge, split into
// parts (or one simple part) each with its text, sized again on WM_SIZE from the parent.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct StatusPart {
    int right = -1; // client x of the part's right edge; -1 reaches the end
    std::u16string text;
    UINT type = 0; // SBT_* drawing flags
};

struct StatusData : WindowLayerData {
    std::vector<StatusPart> parts{StatusPart{}};
    StatusPart simplePart{};
    bool simple = false;
    HFONT font = nullptr;
    int minHeight = 0;
};

LRESULT StatusBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::gui::controls
