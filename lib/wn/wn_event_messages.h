// The message table the service's event source uses: one message per entry kind, each the
// text of its one insertion string.
#pragma once

#include "platform/win32/minwindef.h"

inline constexpr DWORD WN_EVENT_INFORMATION = 0x60070001;
inline constexpr DWORD WN_EVENT_WARNING = 0xA0070002; // in the table; user mode writes none
inline constexpr DWORD WN_EVENT_ERROR = 0xE0070003;

struct WnEventMessage {
    DWORD id;
    const WCHAR* text;
};

inline constexpr WnEventMessage kWnEventMessages[] = {
    {WN_EVENT_INFORMATION, u"%1\r\n"},
    {WN_EVENT_WARNING, u"%1\r\n"},
    {WN_EVENT_ERROR, u"%1\r\n"},
};
