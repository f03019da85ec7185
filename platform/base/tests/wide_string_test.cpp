#include <gtest/gtest.h>

#include <map>

#include "platform/base/wide_string.h"

namespace {

using namespace platform::base;

TEST(WideString, LengthsStopAtTheTerminatorOrTheBound) {
    const WCHAR text[] = u"abc\0def";
    EXPECT_EQ(WideLength(text), 3u);
    EXPECT_EQ(WideLengthBounded(text, 10), 3u);
    EXPECT_EQ(WideLengthBounded(text, 2), 2u);
    EXPECT_EQ(WideLengthBounded(text, 0), 0u);
}

struct CompareCase {
    std::u16string a, b;
    int noCase;  // sign of CompareNoCase
    int ordinal; // sign of CompareOrdinal
};

void PrintTo(const CompareCase& c, std::ostream* os) {
    *os << "'" << ToUtf8(c.a) << "' vs '" << ToUtf8(c.b) << "'";
}

class WideCompare : public testing::TestWithParam<CompareCase> {};

int Sign(int v) {
    return (v > 0) - (v < 0);
}

TEST_P(WideCompare, FoldsAsciiAndLatin1) {
    const auto& c = GetParam();
    EXPECT_EQ(Sign(CompareNoCase(c.a, c.b)), c.noCase);
    EXPECT_EQ(Sign(CompareNoCase(c.b, c.a)), -c.noCase);
    EXPECT_EQ(EqualNoCase(c.a, c.b), c.noCase == 0);
    EXPECT_EQ(Sign(CompareOrdinal(c.a, c.b)), c.ordinal);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, WideCompare,
    testing::Values(CompareCase{u"Settings", u"SETTINGS", 0, 1},
                    CompareCase{u"HwSetup", u"hwsetup", 0, -1},
                    CompareCase{u"\u00C4rger", u"\u00E4RGER", 0, -1}, // Latin-1 umlaut
                    CompareCase{u"\u00FF", u"\u0178", 0, -1},         // y diaeresis
                    CompareCase{u"\u00D7", u"\u00F7", -1, -1},        // signs, not letters
                    CompareCase{u"abc", u"abcd", -1, -1},             // prefix sorts first
                    CompareCase{u"a_b", u"AZB", 1, 1},                // '_' above 'Z'
                    CompareCase{u"", u"", 0, 0}));

TEST(WideString, CaseMapping) {
    EXPECT_EQ(ToUpper(u"Mixer \u00e9t\u00e9 \u00ff1"), u"MIXER \u00c9T\u00c9 \u01781");
    EXPECT_EQ(ToLower(u"MIXER \u00c9T\u00c9 \u01781"), u"mixer \u00e9t\u00e9 \u00ff1");
}

TEST(WideString, NoCaseLessKeysAMapCaseInsensitively) {
    std::map<std::u16string, int, NoCaseLess> m;
    m[u"Parameters"] = 1;
    m[u"PARAMETERS"] = 2;
    m[u"Enum"] = 3;
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m.begin()->first, u"Enum");
    EXPECT_EQ(m.find(std::u16string_view(u"parameters"))->second, 2);
}

struct Utf8Case {
    std::string utf8;
    std::u16string utf16;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << (c.utf8.empty() ? "(empty)" : c.utf8);
}

class Utf8RoundTrip : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8RoundTrip, ConvertsBothWays) {
    EXPECT_EQ(FromUtf8(GetParam().utf8), GetParam().utf16);
    EXPECT_EQ(ToUtf8(GetParam().utf16), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8RoundTrip,
                         testing::Values(Utf8Case{"", u""}, Utf8Case{"C:/Windows", u"C:/Windows"},
                                         Utf8Case{"\xC3\xA4\xC3\xB6", u"\u00e4\u00f6"},
                                         Utf8Case{"\xE2\x82\xAC", u"\u20ac"},
                                         Utf8Case{"\xF0\x9F\x8E\xB5", u"\U0001F3B5"}));

TEST(WideString, MalformedInputBecomesReplacementCharacters) {
    EXPECT_EQ(FromUtf8("a\xFFz"), u"a\uFFFDz");
    EXPECT_EQ(FromUtf8("\xC3"), u"\uFFFD");                     // truncated sequence
    EXPECT_EQ(FromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD");           // overlong '/'
    EXPECT_EQ(FromUtf8("\xED\xA0\x80"), u"\uFFFD\uFFFD\uFFFD"); // encoded surrogate
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
}

} // namespace
