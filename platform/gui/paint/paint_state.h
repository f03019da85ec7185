// What the painting layer keeps: each window's update region and pending frame and erase,
// its window region and layered attributes; each top-level window's surface (children draw
// into their top-level window's surface); and the geometry of where a window lies on its
// surface and which of its pixels are visible.
//
// Locks: window data is guarded by the window manager's lock, surfaces by the GDI lock. When
// both are needed the GDI lock is taken first, and GDI is never called under the window
// manager's lock.
#pragma once

#include <memory>
#include <optional>

#include "platform/gui/gdi/region.h"
#include "platform/gui/gdi/surface.h"
#include "platform/gui/window_manager.h"

namespace platform::gui::paint {

struct PaintData : WindowLayerData {
    gdi::Region update; // window coordinates
    bool erase = false;
    bool frame = false;                      // WM_NCPAINT pending
    bool internal = false;                   // RDW_INTERNALPAINT
    std::optional<gdi::Region> windowRegion; // window coordinates
    COLORREF key = 0;
    BYTE alpha = 255;
    DWORD layeredFlags = 0;
    bool active = false; // the caption shows the active colours
};

// The window's paint data, made on first use (lock held).
PaintData& DataOf(Window& window);

// Lock held: the top-level window a window draws into (the window itself for a top-level
// window or the desktop); null for a message-only window.
Window* TopLevelOf(WindowManager& manager, Window& window);
// Whether the window and every ancestor up to its top-level window are visible.
bool IsShown(WindowManager& manager, const Window& window);
// The window's rectangle (or client rectangle) in its top-level window's surface.
RECT SurfaceRect(WindowManager& manager, const Window& window, bool client);

struct VisibleOptions {
    bool client = true;
    bool clipChildren = false;
    bool clipSiblings = false;
};
// The pixels of the window (client area or whole window) that show on its top-level
// surface: within every ancestor's client area, outside overlapping siblings above where
// clipping siblings, outside the children when clipping children, within window regions.
gdi::Region VisibleRegion(WindowManager& manager, const Window& window,
                          const VisibleOptions& options);
// The visible region a window's own DCs use: its styles decide the clipping.
gdi::Region DefaultVisible(WindowManager& manager, const Window& window, bool client);

// GDI lock held: the surface of a top-level window, made or resized to the size given
// (resizing loses the pixels).
std::shared_ptr<gdi::Surface> SurfaceOf(HWND topLevel, SIZE size);
// The surface as it is, or null.
std::shared_ptr<gdi::Surface> ExistingSurface(HWND topLevel);
void DropSurface(HWND topLevel);
void DropAllSurfaces();

} // namespace platform::gui::paint
