#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "platform/base/wide_string.h"
#include "platform/kernel/rtl_strsafe.h"

namespace {

constexpr WCHAR kUntouched = u'#';

struct StrsafeCase {
    const char* name;
    std::size_t size; // the buffer the call is given: characters, or bytes for the Cb routines
    std::function<NTSTATUS(PWSTR, std::size_t)> call;
    NTSTATUS status;
    std::u16string stored; // the terminated result; empty with untouched for refused calls
    bool untouched = false;
    bool bytes = false; // size is in bytes
};

void PrintTo(const StrsafeCase& c, std::ostream* os) {
    *os << c.name;
}

class RtlStrsafe : public ::testing::TestWithParam<StrsafeCase> {};

TEST_P(RtlStrsafe, TerminatesTruncatesAndRefusesAsDocumented) {
    const auto& c = GetParam();
    WCHAR buffer[32];
    std::fill(std::begin(buffer), std::end(buffer), kUntouched);
    buffer[0] = u'P'; // a destination that already holds "Pre" (for the Cat cases)
    buffer[1] = u'r';
    buffer[2] = u'e';
    buffer[3] = 0;
    EXPECT_EQ(c.call(buffer, c.size), c.status);
    if (c.untouched) {
        EXPECT_EQ(std::u16string(buffer, 3), u"Pre");
        EXPECT_EQ(buffer[4], kUntouched);
        return;
    }
    const std::size_t length = platform::base::WideLengthBounded(buffer, 32);
    EXPECT_EQ(std::u16string(buffer, length), c.stored);
    // Nothing beyond the destination's size (nor beyond "Pre\0") was written.
    const std::size_t chars = c.bytes ? c.size / 2 : c.size;
    for (std::size_t i = std::max<std::size_t>(chars, 4); i < 32; ++i)
        EXPECT_EQ(buffer[i], kUntouched) << "wrote at " << i;
}

const WCHAR kPrefix[] = u"0123456789";

INSTANTIATE_TEST_SUITE_P(
    Routines, RtlStrsafe,
    ::testing::Values(
        StrsafeCase{
            "printf_fits", 13,
            [](PWSTR d, std::size_t n) { return RtlStringCchPrintfW(d, n, u"%s%u", kPrefix, 42u); },
            STATUS_SUCCESS, u"012345678942"},
        // "%s%u" with a 10-character prefix into 12 characters: 11 and a terminator.
        StrsafeCase{
            "printf_truncates", 12,
            [](PWSTR d, std::size_t n) { return RtlStringCchPrintfW(d, n, u"%s%u", kPrefix, 42u); },
            STATUS_BUFFER_OVERFLOW, u"01234567894"},
        StrsafeCase{"printf_one_char", 1,
                    [](PWSTR d, std::size_t n) { return RtlStringCchPrintfW(d, n, u"%u", 7u); },
                    STATUS_BUFFER_OVERFLOW, u""},
        StrsafeCase{"printf_zero_size", 0,
                    [](PWSTR d, std::size_t n) { return RtlStringCchPrintfW(d, n, u"%u", 7u); },
                    STATUS_INVALID_PARAMETER, u"", true},
        StrsafeCase{"printf_too_large", std::size_t(NTSTRSAFE_MAX_CCH) + 1,
                    [](PWSTR d, std::size_t n) { return RtlStringCchPrintfW(d, n, u"%u", 7u); },
                    STATUS_INVALID_PARAMETER, u"", true},
        StrsafeCase{
            "cb_printf_fits", 18,
            [](PWSTR d, std::size_t n) { return RtlStringCbPrintfW(d, n, u"VID_%04X", 0x1Au); },
            STATUS_SUCCESS, u"VID_001A", false, true},
        StrsafeCase{
            "cb_printf_odd_bytes", 9, // four characters
            [](PWSTR d, std::size_t n) { return RtlStringCbPrintfW(d, n, u"%s", u"abcdef"); },
            STATUS_BUFFER_OVERFLOW, u"abc", false, true},
        StrsafeCase{"cb_printf_one_byte", 1,
                    [](PWSTR d, std::size_t n) { return RtlStringCbPrintfW(d, n, u"%s", u"a"); },
                    STATUS_INVALID_PARAMETER, u"", true, true},
        StrsafeCase{"copy_fits", 4,
                    [](PWSTR d, std::size_t n) { return RtlStringCchCopyW(d, n, u"abc"); },
                    STATUS_SUCCESS, u"abc"},
        StrsafeCase{"copy_truncates", 3,
                    [](PWSTR d, std::size_t n) { return RtlStringCchCopyW(d, n, u"abc"); },
                    STATUS_BUFFER_OVERFLOW, u"ab"},
        StrsafeCase{"copy_zero_size", 0,
                    [](PWSTR d, std::size_t n) { return RtlStringCchCopyW(d, n, u"abc"); },
                    STATUS_INVALID_PARAMETER, u"", true},
        StrsafeCase{"cat_fits", 8,
                    [](PWSTR d, std::size_t n) { return RtlStringCchCatW(d, n, u"fix"); },
                    STATUS_SUCCESS, u"Prefix"},
        StrsafeCase{"cat_truncates", 5,
                    [](PWSTR d, std::size_t n) { return RtlStringCchCatW(d, n, u"fix"); },
                    STATUS_BUFFER_OVERFLOW, u"Pref"},
        StrsafeCase{"cat_unterminated_destination", 3,
                    [](PWSTR d, std::size_t n) { return RtlStringCchCatW(d, n, u"fix"); },
                    STATUS_INVALID_PARAMETER, u"", true},
        StrsafeCase{"cat_zero_size", 0,
                    [](PWSTR d, std::size_t n) { return RtlStringCchCatW(d, n, u"fix"); },
                    STATUS_INVALID_PARAMETER, u"", true}),
    [](const ::testing::TestParamInfo<StrsafeCase>& info) { return std::string(info.param.name); });

TEST(RtlStrsafeLength, FindsTheTerminatorWithinTheBound) {
    std::size_t length = 99;
    EXPECT_EQ(RtlStringCchLengthW(u"abc", 4, &length), STATUS_SUCCESS);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(RtlStringCchLengthW(u"abc", 3, &length), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(length, 0u);
    length = 99;
    EXPECT_EQ(RtlStringCchLengthW(nullptr, 3, &length), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(RtlStringCchLengthW(u"abc", std::size_t(NTSTRSAFE_MAX_CCH) + 1, &length),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(RtlStringCchLengthW(u"", 1, nullptr), STATUS_SUCCESS);
}

} // namespace
