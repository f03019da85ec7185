#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>

#include "platform/base/wide_format.h"
#include "platform/base/wide_string.h"

namespace {

using platform::base::FormatNarrow;
using platform::base::FormatResult;
using platform::base::FormatWide;
using platform::base::ToUtf8;
using platform::base::WideStringFormat;

struct Case {
    const char* name;
    std::function<std::u16string()> format;
    std::u16string expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

const WCHAR kWide[] = u"Quintara";
const char kNarrow[] = "narrow";

class WideFormatCases : public testing::TestWithParam<Case> {};

TEST_P(WideFormatCases, ProducesTheRuntimeResult) {
    EXPECT_EQ(ToUtf8(GetParam().format()), ToUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Conversions, WideFormatCases,
    testing::Values(
        Case{"plain", [] { return WideStringFormat(u"no conversions"); }, u"no conversions"},
        Case{"percent", [] { return WideStringFormat(u"100%%"); }, u"100%"},
        Case{"wide_s", [] { return WideStringFormat(u"\\Device\\%s", kWide); },
             u"\\Device\\Quintara"},
        Case{"ls_ws", [] { return WideStringFormat(u"%ls|%ws", kWide, kWide); },
             u"Quintara|Quintara"},
        Case{"narrow_S_hs", [] { return WideStringFormat(u"%S|%hs", kNarrow, kNarrow); },
             u"narrow|narrow"},
        Case{"utf8_narrow", [] { return WideStringFormat(u"%S", "gr\xC3\xBC\xC3\x9F"); },
             u"gr\u00FC\u00DF"},
        Case{"null_strings",
             [] {
                 return WideStringFormat(u"%s %S", static_cast<const WCHAR*>(nullptr),
                                         static_cast<const char*>(nullptr));
             },
             u"(null) (null)"},
        Case{"left_padded", [] { return WideStringFormat(u"[%-10s]", u"abc"); }, u"[abc       ]"},
        Case{"right_padded", [] { return WideStringFormat(u"[%6s]", u"abc"); }, u"[   abc]"},
        Case{"string_precision", [] { return WideStringFormat(u"[%.3s]", u"abcdef"); }, u"[abc]"},
        Case{"star_width_precision", [] { return WideStringFormat(u"[%*.*s]", 5, 2, u"xyz"); },
             u"[   xy]"},
        Case{"char", [] { return WideStringFormat(u"%c%c", u'A', 0xE9); }, u"A\u00E9"},
        Case{"narrow_char", [] { return WideStringFormat(u"%C%hc", 'b', 'c'); }, u"bc"},
        Case{"signed", [] { return WideStringFormat(u"%d %i %d", -42, 7, INT_MIN); },
             u"-42 7 -2147483648"},
        Case{"unsigned", [] { return WideStringFormat(u"%u", 4294967295u); }, u"4294967295"},
        Case{"zero_pad", [] { return WideStringFormat(u"Out %02u|%02u", 3u, 123u); },
             u"Out 03|123"},
        Case{"hex", [] { return WideStringFormat(u"%08X %x %#x %X", 0x1A2Bu, 255u, 255u, 0u); },
             u"00001A2B ff 0xff 0"},
        Case{"octal", [] { return WideStringFormat(u"%o %#o", 8u, 8u); }, u"10 010"},
        Case{"plus_space", [] { return WideStringFormat(u"%+d|% d|%+9d", 5, 5, -17); },
             u"+5| 5|      -17"},
        Case{"zero_pad_negative", [] { return WideStringFormat(u"%05d", -42); }, u"-0042"},
        Case{"precision_digits", [] { return WideStringFormat(u"%.4u|%.0u|", 7u, 0u); }, u"0007||"},
        Case{"long_is_32_bits",
             [] {
                 return WideStringFormat(u"%lu %ld %lx", ULONG(4000000000u), LONG(-1),
                                         ULONG(0xABCDu));
             },
             u"4000000000 -1 abcd"},
        Case{"int64",
             [] {
                 return WideStringFormat(u"%I64d %I64u %I64x", LONGLONG(-5000000000),
                                         ULONGLONG(18446744073709551615ull),
                                         ULONGLONG(0x123456789ull));
             },
             u"-5000000000 18446744073709551615 123456789"},
        Case{"long_long",
             [] {
                 return WideStringFormat(u"%lld %llu %llx", -1ll, 10000000000ull, 0xFFFFFFFFFFull);
             },
             u"-1 10000000000 ffffffffff"},
        Case{"size_t",
             [] { return WideStringFormat(u"%zu %Iu", std::size_t(1) << 40, std::size_t(3)); },
             u"1099511627776 3"},
        Case{"short", [] { return WideStringFormat(u"%hd %hu", 70000, 70000); }, u"4464 4464"},
        Case{"pointer",
             [] {
                 return WideStringFormat(u"%p", reinterpret_cast<void*>(std::uintptr_t(0x12FF7C)));
             },
             u"000000000012FF7C"},
        Case{"double", [] { return WideStringFormat(u"%.3f sec", 1.23456); }, u"1.235 sec"},
        Case{"unknown_copied", [] { return WideStringFormat(u"a%yb%n", 1); }, u"a%yb%n"},
        Case{"trailing_percent", [] { return WideStringFormat(u"50%"); }, u"50%"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Truncation: what is stored, the terminator, and what is reported.
struct TruncationCase {
    std::size_t capacity;
    std::u16string stored;
    std::size_t length;
    bool truncated;
};

void PrintTo(const TruncationCase& c, std::ostream* os) {
    *os << "capacity " << c.capacity;
}

class WideFormatTruncation : public testing::TestWithParam<TruncationCase> {};

TEST_P(WideFormatTruncation, StoresWhatFitsAndAlwaysTerminates) {
    const auto& c = GetParam();
    WCHAR buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    const FormatResult r = FormatWide(buffer, c.capacity, u"%s%u", u"0123456789", 42u);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.truncated, c.truncated);
    if (c.capacity == 0) {
        EXPECT_EQ(buffer[0], u'#'); // nothing stored, not even a terminator
        return;
    }
    EXPECT_EQ(r.written, c.stored.size());
    EXPECT_EQ(std::u16string(buffer, r.written), c.stored);
    EXPECT_EQ(buffer[r.written], 0);
    EXPECT_EQ(buffer[c.capacity < 16 ? c.capacity : 15], c.capacity < 16 ? u'#' : 0);
}

INSTANTIATE_TEST_SUITE_P(Capacities, WideFormatTruncation,
                         testing::Values(TruncationCase{0, u"", 12, true},
                                         TruncationCase{1, u"", 12, true},
                                         TruncationCase{12, u"01234567894", 12, true},
                                         TruncationCase{13, u"012345678942", 12, false},
                                         TruncationCase{14, u"012345678942", 12, false}));

TEST(NarrowFormat, FollowsTheSameRulesWithNarrowDefaults) {
    char buffer[64];
    const FormatResult r = FormatNarrow(buffer, sizeof buffer, "%s|%S|%ls|%c|%lu|%I64d", "abc",
                                        u"w\u00E9", u"x", 'z', ULONG(7), LONGLONG(-8));
    EXPECT_FALSE(r.truncated);
    EXPECT_STREQ(buffer, "abc|w\xC3\xA9|x|z|7|-8");

    const FormatResult cut = FormatNarrow(buffer, 4, "%s", "abcdef");
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.length, 6u);
    EXPECT_STREQ(buffer, "abc");
}

TEST(WideFormat, UnknownConversionIsMarkedInvalid) {
    WCHAR buffer[8];
    EXPECT_TRUE(FormatWide(buffer, 8, u"%y").invalid);
    EXPECT_FALSE(FormatWide(buffer, 8, u"%u", 1u).invalid);
}

} // namespace
