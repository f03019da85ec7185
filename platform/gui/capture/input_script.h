// A test helper that plays a person at a window: clicks, double clicks, drags, moves and
// typed keys, at points in the window's client coordinates, each followed by handling every
// message waiting (WM_PAINT included) on the calling thread, which must be the window's.
// Time between steps passes on the machine's clock.
#pragma once

#include <string_view>

#include "platform/gui/input/winuser_input.h"

namespace platform::gui::capture {

class InputScript {
public:
    explicit InputScript(HWND window) : window_(window) {}

    InputScript& Move(POINT client);
    InputScript& Click(POINT client, int button = 1);
    InputScript& DoubleClick(POINT client);
    // Presses at `from`, moves in `steps` steps to `to`, releases there.
    InputScript& Drag(POINT from, POINT to, int steps = 4);
    InputScript& Key(UINT vk);
    // Letters, digits, spaces and line ends as key presses (capitals with shift).
    InputScript& Type(std::u16string_view text);
    // Lets `ms` milliseconds of machine time pass, handling messages on the way.
    InputScript& Wait(DWORD ms);
    // Handles every message waiting.
    InputScript& Settle();

private:
    POINT Screen(POINT client) const;
    void Mouse(POINT client, DWORD flags);

    HWND window_;
};

} // namespace platform::gui::capture
