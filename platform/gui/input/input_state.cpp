#include "platform/gui/input/input_state.h"

namespace platform::gui::input {

std::mutex& InputLock() {
    static std::mutex lock;
    return lock;
}

void UpdateKey(BYTE (&keys)[256], UINT vk, bool down, bool* wasDown) {
    BYTE& k = keys[vk & 0xFF];
    if (wasDown)
        *wasDown = (k & 0x80) != 0;
    if (down && !(k & 0x80))
        k ^= 0x01;
    k = static_cast<BYTE>(down ? (k | 0x80) : (k & ~0x80));
}

InputState& State() {
    static InputState state;
    return state;
}

void ResetState() {
    std::lock_guard<std::mutex> guard(InputLock());
    State() = InputState{};
}

} // namespace platform::gui::input
