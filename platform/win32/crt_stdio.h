// The C run time's bounded formatting routines for UTF-16 and narrow text, with the Windows
// run time's conversions (platform/base/wide_format.h: %s %d %u %x %X %02u %08X %% and the
// rest; %ld is 32 bits). As with crt_string.h, a bad argument or an unknown conversion sets
// errno to EINVAL (the buffer emptied) and the routine returns -1.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/win32/crt_string.h"

// With count _TRUNCATE: as much as fits, terminated; the length, or -1 when the text was cut.
// With a count below sizeOfBuffer: at most count characters; -1 when cut. A count that does
// not keep the text below sizeOfBuffer: ERANGE, the buffer emptied, -1.
int _vsnwprintf_s(WCHAR* buffer, std::size_t sizeOfBuffer, std::size_t count, const WCHAR* format,
                  va_list argptr);
int _snwprintf_s(WCHAR* buffer, std::size_t sizeOfBuffer, std::size_t count, const WCHAR* format,
                 ...);
// The whole text must fit: otherwise ERANGE, the buffer emptied, -1.
int vswprintf_s(WCHAR* buffer, std::size_t numberOfElements, const WCHAR* format, va_list argptr);
int swprintf_s(WCHAR* buffer, std::size_t numberOfElements, const WCHAR* format, ...);
// The length of the formatted text, without the terminator.
int _vscwprintf(const WCHAR* format, va_list argptr);
int _scwprintf(const WCHAR* format, ...);
// The standard form: at most count - 1 characters and a terminator; -1 when cut. (No
// vswprintf overload: the C++ library takes that routine's address.)
int swprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...);

int _vsnprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format,
                 va_list argptr);
int _snprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format, ...);
int vsprintf_s(char* buffer, std::size_t numberOfElements, const char* format, va_list argptr);
int sprintf_s(char* buffer, std::size_t numberOfElements, const char* format, ...);

template <std::size_t N>
int swprintf_s(WCHAR (&buffer)[N], const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vswprintf_s(buffer, N, format, args);
    va_end(args);
    return result;
}
template <std::size_t N>
int _snwprintf_s(WCHAR (&buffer)[N], std::size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = _vsnwprintf_s(buffer, N, count, format, args);
    va_end(args);
    return result;
}
template <std::size_t N>
int sprintf_s(char (&buffer)[N], const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = vsprintf_s(buffer, N, format, args);
    va_end(args);
    return result;
}
