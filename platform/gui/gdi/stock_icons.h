// The system's own icons (IDI_*) and cursors (IDC_*), drawn once when first asked for and
// shared: destroying them does nothing.
#pragma once

#include "platform/gui/gdi/windef.h"

namespace platform::gui::gdi {

// Null for an id that names no system icon or cursor.
HICON SystemIcon(WORD id);
HCURSOR SystemCursor(WORD id);

} // namespace platform::gui::gdi
