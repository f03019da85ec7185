// The modal loop shared by DialogBox* and MessageBoxW.
#pragma once

#include "platform/gui/dialogs/winuser_dialogs.h"

namespace platform::gui::dialogs {

// Disables the top-level window of `parent` when it is enabled, and returns it (to be
// enabled again), or null.
HWND ModalOwner(HWND parent);
// Shows the dialog and runs its loop until EndDialog; enables the owner, destroys the dialog
// and returns its answer (-1 for a dialog that was not created).
INT_PTR RunModal(HWND dialog, HWND owner);

} // namespace platform::gui::dialogs
