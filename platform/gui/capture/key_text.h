// The key a person presses for a character of typed text: letters, digits, spaces and line
// ends (capitals with shift); false for a character with no key here.
#pragma once

#include "platform/gui/input/winuser_input.h"

namespace platform::gui::capture {

inline bool KeyForCharacter(char16_t c, UINT& vk, bool& shift) {
    shift = false;
    vk = 0;
    if (c >= u'a' && c <= u'z')
        vk = c - u'a' + 'A';
    else if (c >= u'A' && c <= u'Z')
        vk = c, shift = true;
    else if (c >= u'0' && c <= u'9')
        vk = c;
    else if (c == u' ')
        vk = VK_SPACE;
    else if (c == u'\n' || c == u'\r')
        vk = VK_RETURN;
    return vk != 0;
}

} // namespace platform::gui::capture
