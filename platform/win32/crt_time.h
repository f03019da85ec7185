// The C run time's calendar time on the machine's clock: seconds since 1970 read from the
// scheduler clock (sysinfoapi.h), local time the same as UTC, and wcsftime for UTF-16 text
// with the "C" locale's names.
#pragma once

#include <cstddef>
#include <ctime>

#include "platform/win32/crt_string.h"

using __time64_t = long long;

// The machine's current time; also stored in *destTime when given.
__time64_t _time64(__time64_t* destTime);
// EINVAL (the record filled with -1) for a null argument or a negative time.
errno_t _localtime64_s(std::tm* tmDest, const __time64_t* sourceTime);
// The standard conversions (%A %a %B %b %d %H %M %S %Y %y %m %j %p %%, ...) in the "C"
// locale; the characters written, or 0 when the text does not fit (the buffer's contents are
// then undefined, as the standard says).
std::size_t wcsftime(WCHAR* strDest, std::size_t maxsize, const WCHAR* format,
                     const std::tm* timeptr);
