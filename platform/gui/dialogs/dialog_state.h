// What the dialog manager keeps on a dialog window: its font and base units, whether it is
// modal and has ended (with its answer), the control that had the focus when it was last
// deactivated, and the default button's id when the program set one.
#pragma once

#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/window.h"

namespace platform::gui::dialogs {

struct DialogState : WindowLayerData {
    ~DialogState() override;

    HFONT font = nullptr;
    bool ownsFont = false;
    int baseX = 8; // dialog base units in pixels
    int baseY = 16;
    bool modal = false;
    bool ended = false;
    INT_PTR result = 0;
    HWND savedFocus = nullptr;
    UINT defaultId = 0; // 0: none set with DM_SETDEFID
};

// The state of a dialog window (made with it by the dialog manager), or null for any other
// window. Only the dialog's own thread uses it.
DialogState* StateOf(HWND hwnd);
DialogState* AttachState(HWND hwnd);

} // namespace platform::gui::dialogs
