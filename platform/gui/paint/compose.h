// The screen as a person sees it: the desktop colour, then every visible top-level window
// from the bottom of the z-order up, each within its window region, with its colour key
// and constant alpha when it is layered. And copies of single windows.
#pragma once

#include <memory>
#include <optional>

#include "platform/gui/gdi/surface.h"
#include "platform/gui/gdi/windef.h"

namespace platform::gui::paint {

std::unique_ptr<gdi::Surface> ComposeScreen();
// The same for a part of the screen (screen coordinates); the whole screen without one.
std::unique_ptr<gdi::Surface> ComposeArea(std::optional<RECT> part);
// The window's pixels (its whole rectangle) as drawn on its top-level surface; null for a
// window that is not on one.
std::unique_ptr<gdi::Surface> CopyWindow(HWND hwnd);

} // namespace platform::gui::paint
