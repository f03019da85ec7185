// DrawText's layout with a measure of 10 pixels per character, so that line breaks and
// ellipses can be read off directly.
#include <gtest/gtest.h>

#include "platform/gui/text/text_layout.h"
#include "platform/gui/text/text_types.h"

namespace {

using platform::gui::text::kNoPrefix;
using platform::gui::text::LayoutText;

int TenPerChar(std::u16string_view s) {
    return static_cast<int>(s.size()) * 10;
}

std::u16string Joined(const std::vector<platform::gui::text::LaidLine>& lines) {
    std::u16string out;
    for (const auto& l : lines) {
        if (!out.empty())
            out += u'|';
        out += l.text;
    }
    return out;
}

TEST(TextLayoutTest, FlagsDecideLineBreaksAndEllipses) {
    struct Case {
        const char* name;
        const char16_t* text;
        UINT format;
        int width;
        const char16_t* lines; // joined with '|'
    };
    const Case cases[] = {
        {"one line as it is", u"alpha beta", 0, 30, u"alpha beta"},
        {"line ends split", u"one\r\ntwo\nthree\rfour", 0, 1000, u"one|two|three|four"},
        {"single line keeps line ends", u"a\nb", DT_SINGLELINE, 1000, u"a\nb"},
        {"word break at spaces", u"alpha beta gamma", DT_WORDBREAK, 100, u"alpha beta|gamma"},
        {"spaces at a break are dropped", u"ab    cd", DT_WORDBREAK, 40, u"ab|cd"},
        {"leading spaces of a paragraph stay", u"  ab cd", DT_WORDBREAK, 50, u"  ab|cd"},
        {"a long word stays whole", u"abcdefgh ij", DT_WORDBREAK, 50, u"abcdefgh|ij"},
        {"word break ignored on a single line", u"alpha beta gamma", DT_WORDBREAK | DT_SINGLELINE,
         100, u"alpha beta gamma"},
        {"end ellipsis", u"abcdefghij", DT_SINGLELINE | DT_END_ELLIPSIS, 60, u"abc..."},
        {"end ellipsis when it fits", u"abcdef", DT_SINGLELINE | DT_END_ELLIPSIS, 60, u"abcdef"},
        {"end ellipsis drops spaces before the dots", u"ab   cdefgh",
         DT_SINGLELINE | DT_END_ELLIPSIS, 80, u"ab..."},
        {"word ellipsis cuts after a word", u"ab cdef ghij", DT_SINGLELINE | DT_WORD_ELLIPSIS, 100,
         u"ab cdef..."},
        {"path ellipsis keeps the file name", u"C:\\Program Files\\Quintara\\panel.exe",
         DT_SINGLELINE | DT_PATH_ELLIPSIS, 200, u"C:\\Prog...\\panel.exe"},
        {"prefix markers are removed", u"&Open && close", DT_SINGLELINE, 1000, u"Open & close"},
        {"no prefix keeps them", u"&Open && close", DT_SINGLELINE | DT_NOPREFIX, 1000,
         u"&Open && close"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Joined(LayoutText(c.text, c.format, c.width, TenPerChar)), c.lines);
    }
}

TEST(TextLayoutTest, TheMnemonicIsTheLastMarkedCharacter) {
    const auto lines = LayoutText(u"a&bc\nd&&e&f", 0, 1000, TenPerChar);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, u"abc");
    EXPECT_EQ(lines[0].prefix, kNoPrefix); // 'b' was marked first, 'f' wins
    EXPECT_EQ(lines[1].text, u"d&ef");
    EXPECT_EQ(lines[1].prefix, 3u); // 'f'
    const auto cut = LayoutText(u"abcdefg&h", DT_SINGLELINE | DT_END_ELLIPSIS, 60, TenPerChar);
    EXPECT_EQ(cut[0].prefix, kNoPrefix); // the marked character was cut off
    const auto trailing = LayoutText(u"ab&", 0, 1000, TenPerChar);
    EXPECT_EQ(trailing[0].text, u"ab");
}

TEST(TextLayoutTest, LinesReportTheirMeasuredWidth) {
    const auto lines = LayoutText(u"abc de", DT_WORDBREAK, 40, TenPerChar);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].width, 30);
    EXPECT_EQ(lines[1].width, 20);
}

} // namespace
