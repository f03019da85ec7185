#include "platform/win32/crt_stdio.h"

#include <climits>

#include "platform/base/wide_format.h"

namespace {

using platform::base::FormatNarrowV;
using platform::base::FormatResult;
using platform::base::FormatWideV;

FormatResult Format(WCHAR* buffer, std::size_t capacity, const WCHAR* format, va_list args) {
    return FormatWideV(buffer, capacity, format, args);
}
FormatResult Format(char* buffer, std::size_t capacity, const char* format, va_list args) {
    return FormatNarrowV(buffer, capacity, format, args);
}

int Fail(int error) {
    errno = error;
    return -1;
}

int Length(std::size_t length) {
    return length > INT_MAX ? -1 : static_cast<int>(length);
}

// _vsn*printf_s.
template <typename C>
int FormatCounted(C* buffer, std::size_t size, std::size_t count, const C* format, va_list args) {
    if (buffer == nullptr || size == 0 || format == nullptr)
        return Fail(EINVAL);
    const bool truncate = count == _TRUNCATE;
    // A count below the buffer size bounds the text by itself; otherwise the buffer does.
    const std::size_t capacity = !truncate && count < size ? count + 1 : size;
    const FormatResult r = Format(buffer, capacity, format, args);
    if (r.invalid) {
        buffer[0] = 0;
        return Fail(EINVAL);
    }
    if (!r.truncated)
        return Length(r.length);
    if (truncate || count < size)
        return -1;
    buffer[0] = 0;
    return Fail(ERANGE);
}

// v*printf_s: the whole text must fit.
template <typename C>
int FormatWhole(C* buffer, std::size_t size, const C* format, va_list args) {
    if (buffer == nullptr || size == 0 || format == nullptr)
        return Fail(EINVAL);
    const FormatResult r = Format(buffer, size, format, args);
    if (r.invalid || r.truncated) {
        buffer[0] = 0;
        return Fail(r.invalid ? EINVAL : ERANGE);
    }
    return Length(r.length);
}

// The standard swprintf: -1 when cut, nothing emptied.
int FormatStandard(WCHAR* buffer, std::size_t count, const WCHAR* format, va_list argptr) {
    if (buffer == nullptr || count == 0 || format == nullptr)
        return Fail(EINVAL);
    const FormatResult r = FormatWideV(buffer, count, format, argptr);
    if (r.invalid)
        return Fail(EINVAL);
    return r.truncated ? -1 : Length(r.length);
}

} // namespace

int _vsnwprintf_s(WCHAR* buffer, std::size_t sizeOfBuffer, std::size_t count, const WCHAR* format,
                  va_list argptr) {
    return FormatCounted(buffer, sizeOfBuffer, count, format, argptr);
}

int _snwprintf_s(WCHAR* buffer, std::size_t sizeOfBuffer, std::size_t count, const WCHAR* format,
                 ...) {
    va_list args;
    va_start(args, format);
    const int result = FormatCounted(buffer, sizeOfBuffer, count, format, args);
    va_end(args);
    return result;
}

int vswprintf_s(WCHAR* buffer, std::size_t numberOfElements, const WCHAR* format, va_list argptr) {
    return FormatWhole(buffer, numberOfElements, format, argptr);
}

int swprintf_s(WCHAR* buffer, std::size_t numberOfElements, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = FormatWhole(buffer, numberOfElements, format, args);
    va_end(args);
    return result;
}

int _vscwprintf(const WCHAR* format, va_list argptr) {
    if (format == nullptr)
        return Fail(EINVAL);
    const FormatResult r = FormatWideV(nullptr, 0, format, argptr);
    return r.invalid ? Fail(EINVAL) : Length(r.length);
}

int _scwprintf(const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = _vscwprintf(format, args);
    va_end(args);
    return result;
}

int swprintf(WCHAR* buffer, std::size_t count, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = FormatStandard(buffer, count, format, args);
    va_end(args);
    return result;
}

int _vsnprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format,
                 va_list argptr) {
    return FormatCounted(buffer, sizeOfBuffer, count, format, argptr);
}

int _snprintf_s(char* buffer, std::size_t sizeOfBuffer, std::size_t count, const char* format,
                ...) {
    va_list args;
    va_start(args, format);
    const int result = FormatCounted(buffer, sizeOfBuffer, count, format, args);
    va_end(args);
    return result;
}

int vsprintf_s(char* buffer, std::size_t numberOfElements, const char* format, va_list argptr) {
    return FormatWhole(buffer, numberOfElements, format, argptr);
}

int sprintf_s(char* buffer, std::size_t numberOfElements, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = FormatWhole(buffer, numberOfElements, format, args);
    va_end(args);
    return result;
}
