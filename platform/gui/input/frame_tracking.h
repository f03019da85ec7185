// The default window procedure's handling of the frame: moving by the caption, sizing by the
// borders, the caption buttons, Alt+F4 (installed by the input layer).
#pragma once

#include "platform/gui/window_manager.h"

namespace platform::gui::input {

void InstallFrameTracking(WindowManager& manager);

} // namespace platform::gui::input
