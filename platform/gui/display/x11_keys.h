// X key symbols to the virtual-key codes of keyboard messages.
#pragma once

#include "platform/gui/gdi/windef.h"

namespace platform::gui::display {

// 0 for a key that has no virtual-key code here.
UINT VirtualKeyOf(unsigned long keysym);

} // namespace platform::gui::display
