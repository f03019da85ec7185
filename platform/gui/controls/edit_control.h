// The "Edit" class, single-line: typed text with a caret and a selection, limits, numbers
// only, read-only, password, upper and lower case, the EM_* messages and EN_* notifications.
#pragma once

#include <string>

#include "platform/gui/controls/control_common.h"

namespace platform::gui::controls {

struct EditData : WindowLayerData {
    HFONT font = nullptr;
    int caret = 0;  // the selection's moving end
    int anchor = 0; // its fixed end
    int scroll = 0; // pixels of text scrolled off to the left
    UINT limit = 30000;
    bool focus = false;
    bool tracking = false;
};

LRESULT EditProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

} // namespace platform::gui::controls
