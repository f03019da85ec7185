// The bounded string functions: never past the buffer, always terminated, the documented
// results.
#include <gtest/gtest.h>

#include <string>

#include "lib/wn/wn_string.h"

namespace {

constexpr WCHAR kFill = u'#';

struct CopyCase {
    const char* what;
    const WCHAR* source;
    std::size_t size;
    std::size_t returned;
    const WCHAR* result;
};

TEST(WnStringTest, CopyStringKeepsWithinTheSize) {
    const CopyCase cases[] = {
        {"size 1 writes only the terminator", u"abc", 1, 0, u""},
        {"five characters into size 5 copies four", u"abcde", 5, 4, u"abcd"},
        {"fits", u"abc", 8, 3, u"abc"},
        {"null source", nullptr, 4, 0, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WCHAR buffer[12];
        std::fill(std::begin(buffer), std::end(buffer), kFill);
        EXPECT_EQ(WnCopyString(buffer, c.source, c.size), c.returned);
        EXPECT_EQ(std::u16string(buffer), c.result);
        EXPECT_EQ(buffer[c.size], kFill);
    }
    WCHAR untouched[2] = {kFill, kFill};
    EXPECT_EQ(WnCopyString(untouched, u"abc", 0), 0u) << "size 0 writes nothing";
    EXPECT_EQ(untouched[0], kFill);
}

TEST(WnStringTest, AppendStringStopsAtTheSize) {
    struct Case {
        const char* what;
        const WCHAR* initial;
        const WCHAR* source;
        std::size_t size;
        std::size_t returned;
        const WCHAR* result;
    };
    const Case cases[] = {
        {"four behind three with size 6 keeps two", u"abc", u"defg", 6, 5, u"abcde"},
        {"fits", u"ab", u"cd", 8, 4, u"abcd"},
        {"already full", u"abcde", u"x", 6, 5, u"abcde"},
        {"empty destination", u"", u"xyz", 3, 2, u"xy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WCHAR buffer[12];
        std::fill(std::begin(buffer), std::end(buffer), kFill);
        std::u16string(c.initial).copy(buffer, std::u16string(c.initial).size());
        buffer[std::u16string(c.initial).size()] = 0;
        EXPECT_EQ(WnAppendString(buffer, c.source, c.size), c.returned);
        EXPECT_EQ(std::u16string(buffer), c.result);
        EXPECT_EQ(buffer[c.size], kFill);
    }
    WCHAR unterminated[4] = {u'a', u'b', u'c', u'd'};
    EXPECT_EQ(WnAppendString(unterminated, u"x", 4), 3u);
    EXPECT_EQ(unterminated[3], 0) << "cut to size - 1 and terminated";
}

TEST(WnStringTest, FormatStringReportsCutsAndBadArguments) {
    WCHAR buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), kFill);
    EXPECT_EQ(WnFormatString(buffer, 5, u"%s", u"0123456789"),
              static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(std::u16string(buffer), u"0123");
    EXPECT_EQ(buffer[5], kFill);

    WCHAR exact[17]; // sixteen characters and the terminator
    EXPECT_EQ(WnFormatString(exact, 17, u"%s started %u.%02u", u"svc", 1u, 4u), 0u);
    EXPECT_EQ(std::u16string(exact), u"svc started 1.04");
    EXPECT_EQ(WnFormatString(exact, 16, u"%s started %u.%02u", u"svc", 1u, 4u),
              static_cast<DWORD>(ERROR_BUFFER_OVERFLOW));
    EXPECT_EQ(std::u16string(exact), u"svc started 1.0");

    buffer[0] = kFill;
    EXPECT_EQ(WnFormatString(buffer, 0, u"x"), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(buffer[0], kFill) << "size 0 writes nothing";
    EXPECT_EQ(WnFormatString(buffer, 16, u"%q"), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(WnStringTest, NarrowCopies) {
    char narrow[6];
    EXPECT_EQ(WnCopyStringA(narrow, "Quintara", sizeof narrow), 5u);
    EXPECT_STREQ(narrow, "Quint");
    EXPECT_EQ(WnCopyStringToAnsi(narrow, u"In 1\u0141", sizeof narrow), 5u);
    EXPECT_EQ(std::string(narrow), std::string("In 1\x41")) << "the low byte of each character";
}

} // namespace
