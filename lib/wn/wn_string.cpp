#include "lib/wn/wn_string.h"

namespace {

// Copies characters of `source` (converted by `convert`) while room is left; returns how many.
template <typename To, typename From, typename Convert>
std::size_t CopyBounded(To* destination, const From* source, std::size_t size, Convert convert) {
    if (destination == nullptr || size == 0)
        return 0;
    std::size_t n = 0;
    if (source != nullptr)
        for (; n + 1 < size && source[n] != 0; ++n)
            destination[n] = convert(source[n]);
    destination[n] = 0;
    return n;
}

template <typename C>
C Same(C c) {
    return c;
}

} // namespace

DWORD WnFormatStringV(WCHAR* buffer, std::size_t size, const WCHAR* format, va_list args) {
    if (buffer == nullptr || size == 0)
        return ERROR_INVALID_PARAMETER;
    errno = 0;
    if (_vsnwprintf_s(buffer, size, _TRUNCATE, format, args) >= 0)
        return ERROR_SUCCESS;
    return errno == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_BUFFER_OVERFLOW;
}

DWORD WnFormatString(WCHAR* buffer, std::size_t size, const WCHAR* format, ...) {
    va_list args;
    va_start(args, format);
    const DWORD result = WnFormatStringV(buffer, size, format, args);
    va_end(args);
    return result;
}

std::size_t WnCopyString(WCHAR* destination, const WCHAR* source, std::size_t size) {
    return CopyBounded(destination, source, size, Same<WCHAR>);
}

std::size_t WnAppendString(WCHAR* destination, const WCHAR* source, std::size_t size) {
    if (destination == nullptr || size == 0)
        return 0;
    std::size_t used = 0;
    while (used + 1 < size && destination[used] != 0)
        ++used;
    return used + WnCopyString(destination + used, source, size - used);
}

std::size_t WnCopyStringA(char* destination, const char* source, std::size_t size) {
    return CopyBounded(destination, source, size, Same<char>);
}

std::size_t WnCopyStringToAnsi(char* destination, const WCHAR* source, std::size_t size) {
    return CopyBounded(destination, source, size,
                       [](WCHAR c) { return static_cast<char>(c & 0xFF); });
}
