#include "platform/gui/capture/input_script.h"

#include "platform/gui/capture/key_text.h"

#include "platform/win32/sysinfoapi.h"

namespace platform::gui::capture {

POINT InputScript::Screen(POINT client) const {
    ClientToScreen(window_, &client);
    return client;
}

void InputScript::Mouse(POINT client, DWORD flags) {
    const POINT at = Screen(client);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi = MOUSEINPUT{at.x, at.y, 0, flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, 0, 0};
    SendInput(1, &in, sizeof(INPUT));
}

InputScript& InputScript::Move(POINT client) {
    Mouse(client, 0);
    return Settle();
}

InputScript& InputScript::Click(POINT client, int button) {
    static const DWORD kDown[4] = {0, MOUSEEVENTF_LEFTDOWN, MOUSEEVENTF_RIGHTDOWN,
                                   MOUSEEVENTF_MIDDLEDOWN};
    static const DWORD kUp[4] = {0, MOUSEEVENTF_LEFTUP, MOUSEEVENTF_RIGHTUP, MOUSEEVENTF_MIDDLEUP};
    if (button < 1 || button > 3)
        return *this;
    Mouse(client, kDown[button]);
    Settle();
    Mouse(client, kUp[button]);
    return Settle();
}

InputScript& InputScript::DoubleClick(POINT client) {
    Click(client);
    return Click(client);
}

InputScript& InputScript::Drag(POINT from, POINT to, int steps) {
    Mouse(from, MOUSEEVENTF_LEFTDOWN);
    Settle();
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i)
        Move(POINT{from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps});
    Mouse(to, MOUSEEVENTF_LEFTUP);
    return Settle();
}

InputScript& InputScript::Key(UINT vk) {
    INPUT in[2] = {};
    in[0].type = in[1].type = INPUT_KEYBOARD;
    in[0].ki = KEYBDINPUT{static_cast<WORD>(vk), 0, 0, 0, 0};
    in[1].ki = KEYBDINPUT{static_cast<WORD>(vk), 0, KEYEVENTF_KEYUP, 0, 0};
    SendInput(2, in, sizeof(INPUT));
    return Settle();
}

InputScript& InputScript::Type(std::u16string_view text) {
    for (const char16_t c : text) {
        UINT vk = 0;
        bool shift = false;
        if (!KeyForCharacter(c, vk, shift))
            continue;
        if (shift) {
            INPUT in{};
            in.type = INPUT_KEYBOARD;
            in.ki = KEYBDINPUT{VK_SHIFT, 0, 0, 0, 0};
            SendInput(1, &in, sizeof(INPUT));
        }
        Key(vk);
        if (shift) {
            INPUT in{};
            in.type = INPUT_KEYBOARD;
            in.ki = KEYBDINPUT{VK_SHIFT, 0, KEYEVENTF_KEYUP, 0, 0};
            SendInput(1, &in, sizeof(INPUT));
            Settle();
        }
    }
    return *this;
}

InputScript& InputScript::Wait(DWORD ms) {
    // The machine's clock moves while this thread sleeps; timers fire meanwhile.
    const DWORD end = GetTickCount() + ms;
    for (;;) {
        Settle();
        const DWORD now = GetTickCount();
        if (static_cast<LONG>(end - now) <= 0)
            break;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
    }
    return Settle();
}

InputScript& InputScript::Settle() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return *this;
}

} // namespace platform::gui::capture
