// DCs that draw into windows: their target is the window's part of its top-level surface,
// limited to the visible pixels (and, for a paint DC, the update region being painted).
#pragma once

#include "platform/gui/gdi/dc.h"
#include "platform/gui/paint/paint_state.h"

namespace platform::gui::paint {

class WindowTarget : public gdi::DcTarget {
public:
    WindowTarget(HWND window, bool client, VisibleOptions options,
                 std::optional<gdi::Region> limit);
    HWND Hwnd() const { return window_; }

    gdi::Surface* TargetSurface() override;
    POINT Origin() override;
    gdi::Region Visible() override;
    void Drawn(const RECT& surfaceRect) override;

private:
    HWND window_;
    bool client_;
    VisibleOptions options_;
    std::optional<gdi::Region> limit_; // surface coordinates
    std::shared_ptr<gdi::Surface> surface_;
};

// A DC on a window (GDI lock not held by the caller).
HDC WindowDc(HWND window, bool client, VisibleOptions options, std::optional<gdi::Region> limit);
// The window whose drawing LockWindowUpdate holds back, or null (GDI lock held).
HWND LockedWindow();
// Told when pixels of a top-level surface changed (the display shows them).
using DrawnListener = void (*)(HWND topLevel, const RECT& surfaceRect);
void SetDrawnListener(DrawnListener listener);

} // namespace platform::gui::paint
