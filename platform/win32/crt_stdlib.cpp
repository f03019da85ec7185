#include "platform/win32/crt_stdlib.h"

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/wide_path.h"
#include "platform/base/wide_string.h"

namespace {

struct Part {
    WCHAR* buffer;
    std::size_t size;
    std::u16string_view text;
};

void EmptyAll(Part (&parts)[4]) {
    for (Part& part : parts)
        if (part.buffer != nullptr && part.size > 0)
            part.buffer[0] = 0;
}

bool IsSpace(WCHAR c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Parses as strtoull does; *negative tells the sign, *overflow whether the magnitude exceeds
// `limit`.
ULONGLONG Parse(const WCHAR* str, WCHAR** endptr, int base, ULONGLONG limit, bool* negative,
                bool* overflow) {
    const WCHAR* p = str;
    *negative = false;
    *overflow = false;
    while (IsSpace(*p))
        ++p;
    if (*p == u'+' || *p == u'-')
        *negative = *p++ == u'-';
    if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') &&
        platform::base::HexDigitValue(p[2]) >= 0) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == u'0' ? 8 : 10;
    }
    ULONGLONG value = 0;
    const WCHAR* digits = p;
    if (base >= 2 && base <= 36) {
        for (;; ++p) {
            int d = -1;
            if (*p >= u'0' && *p <= u'9')
                d = *p - u'0';
            else if (*p >= u'a' && *p <= u'z')
                d = *p - u'a' + 10;
            else if (*p >= u'A' && *p <= u'Z')
                d = *p - u'A' + 10;
            if (d < 0 || d >= base)
                break;
            const auto digit = static_cast<ULONGLONG>(d);
            if (value > (limit - digit) / static_cast<ULONGLONG>(base))
                *overflow = true; // the digits run on, the value stays
            else if (!*overflow)
                value = value * static_cast<ULONGLONG>(base) + digit;
        }
    }
    if (endptr != nullptr)
        *endptr = const_cast<WCHAR*>(p == digits ? str : p);
    return value;
}

} // namespace

errno_t _wsplitpath_s(const WCHAR* path, WCHAR* drive, std::size_t driveNumberOfElements,
                      WCHAR* dir, std::size_t dirNumberOfElements, WCHAR* fname,
                      std::size_t nameNumberOfElements, WCHAR* ext,
                      std::size_t extNumberOfElements) {
    Part parts[4] = {{drive, driveNumberOfElements, {}},
                     {dir, dirNumberOfElements, {}},
                     {fname, nameNumberOfElements, {}},
                     {ext, extNumberOfElements, {}}};
    bool badArgument = path == nullptr;
    for (const Part& part : parts)
        badArgument |= (part.buffer == nullptr) != (part.size == 0);
    if (badArgument) {
        EmptyAll(parts);
        errno = EINVAL;
        return EINVAL;
    }
    const auto split = platform::base::SplitPath(std::u16string_view(path, wcslen(path)));
    parts[0].text = split.drive;
    parts[1].text = split.directory;
    parts[2].text = split.name;
    parts[3].text = split.extension;
    for (const Part& part : parts) {
        if (part.buffer != nullptr && part.text.size() >= part.size) {
            EmptyAll(parts);
            errno = ERANGE;
            return ERANGE;
        }
    }
    for (const Part& part : parts) {
        if (part.buffer == nullptr)
            continue;
        part.text.copy(part.buffer, part.text.size());
        part.buffer[part.text.size()] = 0;
    }
    return 0;
}

errno_t _wmakepath_s(WCHAR* path, std::size_t sizeInWords, const WCHAR* drive, const WCHAR* dir,
                     const WCHAR* fname, const WCHAR* ext) {
    if (path == nullptr || sizeInWords == 0) {
        errno = EINVAL;
        return EINVAL;
    }
    std::u16string out;
    if (drive != nullptr && drive[0] != 0) {
        out += drive[0];
        out += u':';
    }
    if (dir != nullptr && dir[0] != 0) {
        out += dir;
        if (out.back() != u'\\' && out.back() != u'/')
            out += u'\\';
    }
    if (fname != nullptr)
        out += fname;
    if (ext != nullptr && ext[0] != 0) {
        if (ext[0] != u'.')
            out += u'.';
        out += ext;
    }
    if (out.size() >= sizeInWords) {
        path[0] = 0;
        errno = ERANGE;
        return ERANGE;
    }
    out.copy(path, out.size());
    path[out.size()] = 0;
    return 0;
}

LONGLONG _wcstoi64(const WCHAR* str, WCHAR** endptr, int base) {
    bool negative, overflow;
    const ULONGLONG limit = 0x8000000000000000ull;
    const ULONGLONG value = Parse(str, endptr, base, limit, &negative, &overflow);
    if (overflow || (!negative && value == limit)) {
        errno = ERANGE;
        return negative ? INT64_MIN : INT64_MAX;
    }
    return negative ? static_cast<LONGLONG>(0 - value) : static_cast<LONGLONG>(value);
}

ULONGLONG _wcstoui64(const WCHAR* str, WCHAR** endptr, int base) {
    bool negative, overflow;
    const ULONGLONG value = Parse(str, endptr, base, UINT64_MAX, &negative, &overflow);
    if (overflow) {
        errno = ERANGE;
        return UINT64_MAX;
    }
    return negative ? 0 - value : value;
}

LONG _wtol(const WCHAR* str) {
    const LONGLONG value = _wcstoi64(str, nullptr, 10);
    if (value > INT32_MAX || value < INT32_MIN) {
        errno = ERANGE;
        return value > 0 ? INT32_MAX : INT32_MIN;
    }
    return static_cast<LONG>(value);
}

int _wtoi(const WCHAR* str) {
    return _wtol(str);
}
