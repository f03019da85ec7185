// Update regions: invalidating and validating parts of windows, and keeping the window
// manager's WM_PAINT flag in step.
#pragma once

#include <vector>

#include "platform/gui/paint/paint_state.h"

namespace platform::gui::paint {

struct InvalidateFlags {
    bool erase = false;
    bool frame = false;
    bool allChildren = false; // even when the window clips its children
    bool noChildren = false;
};

// Lock held: adds `area` (the window's coordinates) to its update region and to the
// children it covers; the windows whose WM_PAINT flag may have changed are collected.
void InvalidateLocked(WindowManager& manager, Window& window, gdi::Region area,
                      const InvalidateFlags& flags, std::vector<HWND>& touched);
// Lock held: removes `area` (window coordinates) from the update region.
void ValidateLocked(WindowManager& manager, Window& window, const gdi::Region& area, bool children,
                    std::vector<HWND>& touched);
// Lock not held: sets the WM_PAINT flag of each window from its paint data.
void SyncPending(WindowManager& manager, const std::vector<HWND>& windows);

// The whole window in its own coordinates.
RECT WindowBox(const Window& window);
// The client rectangle in window coordinates.
RECT ClientBox(WindowManager& manager, const Window& window);

} // namespace platform::gui::paint
