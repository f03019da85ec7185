// The painting layer on a window manager: while it exists, windows have update regions and
// WM_PAINT, window DCs draw into their top-level window's surface, the default window
// procedure paints the background and a plain frame and caption, and shown, moved, hidden
// and destroyed windows are repainted where needed.
#pragma once

#include "platform/gui/window_manager.h"

namespace platform::gui::paint {

class PaintLayer {
public:
    explicit PaintLayer(WindowManager& manager);
    ~PaintLayer();
    PaintLayer(const PaintLayer&) = delete;
    PaintLayer& operator=(const PaintLayer&) = delete;

private:
    WindowManager& manager_;
    int observer_ = 0;
};

} // namespace platform::gui::paint
