// The screen as GDI sees it: the surface that "DISPLAY" DCs draw into and whose format
// compatible bitmaps take. The window manager installs its own desktop; until then a plain
// 32-bit surface stands in.
#pragma once

#include <memory>

#include "platform/gui/gdi/dc.h"

namespace platform::gui::gdi {

// The target of screen DCs; never null.
std::shared_ptr<DcTarget> ScreenTarget();
// Replaces it (null restores the plain stand-in).
void SetScreenTarget(std::shared_ptr<DcTarget> target);
// The screen's size in pixels.
SIZE ScreenSize();

} // namespace platform::gui::gdi
