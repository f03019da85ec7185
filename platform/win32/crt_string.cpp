#include "platform/win32/crt_string.h"

#include <algorithm>

#include "platform/base/wide_string.h"

namespace {

using platform::base::ToLowerChar;
using platform::base::ToUpperChar;

template <typename C>
std::size_t Length(const C* s) {
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

template <typename C>
std::size_t LengthBounded(const C* s, std::size_t max) {
    std::size_t n = 0;
    while (n < max && s[n] != 0)
        ++n;
    return n;
}

char LowerNarrow(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

WCHAR Lower(WCHAR c) {
    return ToLowerChar(c);
}
char Lower(char c) {
    return LowerNarrow(c);
}

template <typename C, bool kFold>
int Compare(const C* a, const C* b, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto x = static_cast<std::make_unsigned_t<C>>(kFold ? Lower(a[i]) : a[i]);
        const auto y = static_cast<std::make_unsigned_t<C>>(kFold ? Lower(b[i]) : b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
    return 0;
}

template <typename C>
errno_t CopyN(C* dest, std::size_t size, const C* src, std::size_t count) {
    if (dest == nullptr || size == 0)
        return EINVAL;
    if (src == nullptr) {
        dest[0] = 0;
        return count == 0 ? 0 : EINVAL;
    }
    if (count == _TRUNCATE) {
        const std::size_t n = LengthBounded(src, size);
        if (n < size) {
            std::copy_n(src, n + 1, dest);
            return 0;
        }
        std::copy_n(src, size - 1, dest);
        dest[size - 1] = 0;
        return STRUNCATE;
    }
    const std::size_t n = LengthBounded(src, count);
    if (n >= size) {
        dest[0] = 0;
        return ERANGE;
    }
    std::copy_n(src, n, dest);
    dest[n] = 0;
    return 0;
}

template <typename C>
errno_t Copy(C* dest, std::size_t size, const C* src) {
    if (dest == nullptr || size == 0)
        return EINVAL;
    if (src == nullptr) {
        dest[0] = 0;
        return EINVAL;
    }
    const std::size_t n = LengthBounded(src, size);
    if (n >= size) {
        dest[0] = 0;
        return ERANGE;
    }
    std::copy_n(src, n + 1, dest);
    return 0;
}

template <typename C>
errno_t AppendN(C* dest, std::size_t size, const C* src, std::size_t count) {
    if (dest == nullptr || size == 0)
        return EINVAL;
    const std::size_t used = LengthBounded(dest, size);
    if (src == nullptr || used == size) {
        dest[0] = 0;
        return EINVAL;
    }
    const errno_t result = CopyN(dest + used, size - used, src, count);
    if (result == ERANGE || result == EINVAL)
        dest[0] = 0;
    return result;
}

template <typename C>
errno_t ChangeCase(C* str, std::size_t size, WCHAR (*change)(WCHAR)) {
    if (str == nullptr || size == 0)
        return EINVAL;
    const std::size_t n = LengthBounded(str, size);
    if (n == size) {
        str[0] = 0;
        return EINVAL;
    }
    for (std::size_t i = 0; i < n; ++i)
        str[i] = change(str[i]);
    return 0;
}

template <typename C>
C* FindChar(C* str, WCHAR c) {
    for (;; ++str) {
        if (*str == c)
            return str;
        if (*str == 0)
            return nullptr;
    }
}

template <typename C>
C* FindLastChar(C* str, WCHAR c) {
    C* found = nullptr;
    for (;; ++str) {
        if (*str == c)
            found = str;
        if (*str == 0)
            return found;
    }
}

template <typename C>
C* FindString(C* str, const WCHAR* search) {
    const std::size_t n = Length(search);
    for (; *str != 0 || n == 0; ++str) {
        if (Compare<WCHAR, false>(str, search, n) == 0)
            return str;
        if (*str == 0)
            break;
    }
    return nullptr;
}

} // namespace

std::size_t wcslen(const WCHAR* str) {
    return Length(str);
}

std::size_t wcsnlen(const WCHAR* str, std::size_t numberOfElements) {
    return str == nullptr ? 0 : LengthBounded(str, numberOfElements);
}

int wcscmp(const WCHAR* a, const WCHAR* b) {
    return Compare<WCHAR, false>(a, b, _TRUNCATE);
}

int wcsncmp(const WCHAR* a, const WCHAR* b, std::size_t count) {
    return Compare<WCHAR, false>(a, b, count);
}

int _wcsicmp(const WCHAR* a, const WCHAR* b) {
    return Compare<WCHAR, true>(a, b, _TRUNCATE);
}

int _wcsnicmp(const WCHAR* a, const WCHAR* b, std::size_t count) {
    return Compare<WCHAR, true>(a, b, count);
}

const WCHAR* wcschr(const WCHAR* str, WCHAR c) {
    return FindChar(str, c);
}
WCHAR* wcschr(WCHAR* str, WCHAR c) {
    return FindChar(str, c);
}
const WCHAR* wcsrchr(const WCHAR* str, WCHAR c) {
    return FindLastChar(str, c);
}
WCHAR* wcsrchr(WCHAR* str, WCHAR c) {
    return FindLastChar(str, c);
}
const WCHAR* wcsstr(const WCHAR* str, const WCHAR* search) {
    return FindString(str, search);
}
WCHAR* wcsstr(WCHAR* str, const WCHAR* search) {
    return FindString(str, search);
}

errno_t wcscpy_s(WCHAR* dest, std::size_t size, const WCHAR* src) {
    return Copy(dest, size, src);
}
errno_t wcsncpy_s(WCHAR* dest, std::size_t size, const WCHAR* src, std::size_t count) {
    return CopyN(dest, size, src, count);
}
errno_t wcscat_s(WCHAR* dest, std::size_t size, const WCHAR* src) {
    const errno_t result = AppendN(dest, size, src, src == nullptr ? 0 : Length(src));
    return result == STRUNCATE ? ERANGE : result;
}
errno_t wcsncat_s(WCHAR* dest, std::size_t size, const WCHAR* src, std::size_t count) {
    return AppendN(dest, size, src, count);
}
errno_t _wcslwr_s(WCHAR* str, std::size_t size) {
    return ChangeCase(str, size, ToLowerChar);
}
errno_t _wcsupr_s(WCHAR* str, std::size_t size) {
    return ChangeCase(str, size, ToUpperChar);
}

errno_t strcpy_s(char* dest, std::size_t size, const char* src) {
    return Copy(dest, size, src);
}
errno_t strncpy_s(char* dest, std::size_t size, const char* src, std::size_t count) {
    return CopyN(dest, size, src, count);
}
errno_t strcat_s(char* dest, std::size_t size, const char* src) {
    const errno_t result = AppendN(dest, size, src, src == nullptr ? 0 : Length(src));
    return result == STRUNCATE ? ERANGE : result;
}
int _stricmp(const char* a, const char* b) {
    return Compare<char, true>(a, b, _TRUNCATE);
}
int _strnicmp(const char* a, const char* b, std::size_t count) {
    return Compare<char, true>(a, b, count);
}
