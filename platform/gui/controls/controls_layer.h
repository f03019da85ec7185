// The standard controls on a window manager: while the layer exists, "Button", "Static",
// "ListBox" and "ComboBox" are system classes every program can create.
#pragma once

#include "platform/gui/window_manager.h"

namespace platform::gui::controls {

class ControlsLayer {
public:
    explicit ControlsLayer(WindowManager& manager);
    ~ControlsLayer();
    ControlsLayer(const ControlsLayer&) = delete;
    ControlsLayer& operator=(const ControlsLayer&) = delete;

private:
    WindowManager& manager_;
};

} // namespace platform::gui::controls
