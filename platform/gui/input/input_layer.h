// The input layer on a window manager: while it exists, the default window procedure answers
// WM_SETCURSOR, WM_MOUSEACTIVATE and WM_ACTIVATE as Windows does, TranslateMessage makes
// WM_CHAR from key presses, and a destroyed window loses the focus, capture and activation.
#pragma once

#include "platform/gui/window_manager.h"

namespace platform::gui::input {

class InputLayer {
public:
    explicit InputLayer(WindowManager& manager);
    ~InputLayer();
    InputLayer(const InputLayer&) = delete;
    InputLayer& operator=(const InputLayer&) = delete;

private:
    WindowManager& manager_;
    int observer_ = 0;
};

// The character a key press types with the shift, caps-lock and control states, or 0.
WCHAR CharacterOf(UINT vk, bool shift, bool capsLock, bool control);

} // namespace platform::gui::input
