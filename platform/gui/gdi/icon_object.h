// Entering decoded icons into the GDI table, and copying surfaces for them.
#pragma once

#include "platform/gui/gdi/image_files.h"
#include "platform/gui/gdi/objects.h"

namespace platform::gui::gdi {

std::unique_ptr<Surface> CopySurface(const Surface& s);
// Enters an icon (or cursor, `isIcon` false) made of the image's mask and colour parts.
HICON EnterIcon(IconImage image, bool isIcon, bool shared = false);

} // namespace platform::gui::gdi
