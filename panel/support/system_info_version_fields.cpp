/*
 * Parses up to four dotted integers by hand, never looking past the given character count. The
 * peek helper returns 0 at the end of the range, which matches no blank, sign, digit or dot, so
 * every loop stops there.
 */
#include "panel/support/system_info_version_fields.h"

#include <climits>

namespace {

bool IsBlank(WCHAR c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

int ReadVersionFields(const WCHAR* text, std::size_t chars, int fields[4]) {
    for (int i = 0; i < 4; ++i)
        fields[i] = 0;
    if (text == nullptr)
        return 0;
    std::size_t at = 0;
    auto peek = [&]() -> WCHAR { return at < chars ? text[at] : WCHAR{0}; };
    int read = 0;
    for (; read < 4; ++read) {
        if (read > 0) {
            if (peek() != '.')
                break;
            ++at;
        }
        while (IsBlank(peek()))
            ++at;
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            ++at;
        }
        // A dot or sign already passed does not count as a field: "4.x.1.2" returns 1 with fields
        // 4, 0, 0, 0.
        if (peek() < '0' || peek() > '9')
            break;
        long long value = 0;
        // Digits past the int range are consumed but no longer added, so the long long cannot
        // overflow however long the number is.
        for (; peek() >= '0' && peek() <= '9'; ++at)
            value = value > INT_MAX ? value : value * 10 + (peek() - '0');
        if (negative)
            value = -value;
        fields[read] = value > INT_MAX   ? INT_MAX
                       : value < INT_MIN ? INT_MIN
                                         : static_cast<int>(value);
    }
    return read;
}
