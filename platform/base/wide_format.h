// printf-style formatting into a bounded buffer, for UTF-16 (the kernel's and Win32's wide
// routines) and for narrow text (Win32's narrow routines), as the Windows runtime formats:
//
//   %d %i %u %x %X %o   int-sized by default; l is 32 bits (LONG/ULONG, LLP64), h and hh
//                       short and char, ll / I64 64 bits, I32 32 bits, I / z / t / j pointer-sized
//   %c %C               the format's own character type / the other one (h: narrow, l/w: wide)
//   %s %S               the format's own string type / the other one (%hs narrow, %ls/%ws wide);
//                       a null pointer prints "(null)"
//   %p                  a pointer as 16 upper-case hexadecimal digits
//   %f %e %g %a         doubles (user-mode callers only; the kernel never formats floats)
//   %%                  a percent sign
// with the flags - + space # 0, a width and a precision (either may be *). Narrow text is
// treated as UTF-8 when it meets a wide buffer and the other way round. An unknown conversion
// (or %n, which is never supported) is copied as it stands and marks the result invalid.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/base/wintypes.h"

namespace platform::base {

struct FormatResult {
    std::size_t length = 0;  // characters of the complete result, without the terminator
    std::size_t written = 0; // characters stored in the buffer, without the terminator
    bool truncated = false;  // the complete result and its terminator did not fit
    bool invalid = false;    // the format held an unknown conversion
};

// Formats into buffer[0..capacity): at most capacity - 1 characters and always a terminating
// zero when capacity is at least 1; nothing is stored when capacity is 0 (then buffer may be
// null and the result only measures).
FormatResult FormatWideV(WCHAR* buffer, std::size_t capacity, const WCHAR* format, va_list args);
FormatResult FormatWide(WCHAR* buffer, std::size_t capacity, const WCHAR* format, ...);
FormatResult FormatNarrowV(char* buffer, std::size_t capacity, const char* format, va_list args);
// No compiler format check: the conversions follow the Windows runtime (%ld is 32 bits).
FormatResult FormatNarrow(char* buffer, std::size_t capacity, const char* format, ...);

// The complete result as a string.
std::u16string WideStringFormatV(const WCHAR* format, va_list args);
std::u16string WideStringFormat(const WCHAR* format, ...);

} // namespace platform::base
