// The stock objects (GetStockObject) and the 1 x 1 monochrome bitmap every new memory DC
// starts with. Created once, on first use, and never deleted.
#pragma once

#include "platform/gui/gdi/windef.h"

namespace platform::gui::gdi {

// Null for an index that names no stock object.
HGDIOBJ StockObject(int index);
HBITMAP DefaultBitmap();

} // namespace platform::gui::gdi
