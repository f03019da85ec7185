// The input layer's state: capture, focus, activation, key states, the cursor, the last
// click (for double clicks) and mouse-leave tracking. One set per machine, guarded by its
// own lock; no message is sent while it is held.
#pragma once

#include <mutex>

#include "platform/gui/input/winuser_input.h"

namespace platform::gui::input {

struct InputState {
    HWND capture = nullptr;
    HWND focus = nullptr;
    HWND active = nullptr;
    // Key states: as the keyboard has them now (async), and as of the last key message the
    // program translated (what GetKeyState answers, in step with the messages it reads).
    BYTE keys[256] = {};
    BYTE syncKeys[256] = {};
    HCURSOR cursor = nullptr;
    UINT doubleClickTime = 500;
    struct Click {
        UINT message = 0; // the button-down message of the last click
        HWND hwnd = nullptr;
        DWORD time = 0;
        POINT at{};
        bool nonClient = false;
    } lastClick;
    struct Tracking {
        HWND hwnd = nullptr;
        DWORD flags = 0;
    } tracking;
};

std::mutex& InputLock();
// A key going down or up in a key-state table: down sets bit 7 and flips the toggle bit.
void UpdateKey(BYTE (&keys)[256], UINT vk, bool down, bool* wasDown);
InputState& State();
// Forgets everything (a new window manager).
void ResetState();

} // namespace platform::gui::input
