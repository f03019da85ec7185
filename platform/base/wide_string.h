// UTF-16 string helpers shared by the kernel and user-mode stand-ins: lengths, case folding,
// case-insensitive comparison and UTF-8 conversion.
//
// Case folding covers ASCII and Latin-1 (U+00E0-U+00FE <-> U+00C0-U+00DE, and U+00FF <->
// U+0178); every other character compares as itself. That is enough for the names the system
// uses (registry keys and values, object names, file names).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/base/wintypes.h"

namespace platform::base {

// Characters before the terminating zero.
std::size_t WideLength(const WCHAR* text);
// Characters before the terminating zero, or maxLength when none is found within it.
std::size_t WideLengthBounded(const WCHAR* text, std::size_t maxLength);

// The value of a hexadecimal digit of either case, or -1.
int HexDigitValue(char32_t c);

WCHAR ToUpperChar(WCHAR c);
WCHAR ToLowerChar(WCHAR c);
std::u16string ToUpper(std::u16string_view text);
std::u16string ToLower(std::u16string_view text);

// Ordinal comparison of the UTF-16 code units: negative, zero or positive.
int CompareOrdinal(std::u16string_view a, std::u16string_view b);
// Comparison after upper-case folding (the order the registry sorts names in).
int CompareNoCase(std::u16string_view a, std::u16string_view b);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);

// Orders strings case-insensitively, for maps keyed by names.
struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::u16string_view a, std::u16string_view b) const {
        return CompareNoCase(a, b) < 0;
    }
};

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16; a byte that does not start or continue a valid sequence becomes U+FFFD.
std::u16string FromUtf8(std::string_view text);

} // namespace platform::base
