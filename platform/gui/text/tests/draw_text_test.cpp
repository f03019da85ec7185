// DrawText with a real font: measured rectangles, vertical placement, clipping, prefixes.
#include <gtest/gtest.h>

#include "platform/gui/text/tests/text_fixture.h"

namespace {

using text_test::InkBox;
using text_test::MakeFont;

constexpr COLORREF kWhite = RGB(255, 255, 255);

class DrawTextTest : public testing::Test {
protected:
    DrawTextTest() : canvas_(200, 100), font_(MakeFont(-11)) {
        SelectObject(canvas_.dc(), font_);
        SetBkMode(canvas_.dc(), TRANSPARENT);
        GetTextMetricsW(canvas_.dc(), &tm_);
    }
    ~DrawTextTest() override {
        SelectObject(canvas_.dc(), GetStockObject(SYSTEM_FONT));
        DeleteObject(font_);
    }
    int Width(const char16_t* s) {
        SIZE size{};
        GetTextExtentPoint32W(canvas_.dc(), s,
                              static_cast<int>(std::char_traits<char16_t>::length(s)), &size);
        return size.cx;
    }

    gdi_test::Canvas canvas_;
    HFONT font_;
    TEXTMETRICW tm_{};
};

TEST_F(DrawTextTest, CalcRectMeasuresLinesAndWidths) {
    struct Case {
        const char* name;
        const char16_t* text;
        UINT format;
        int width; // of the rectangle given
        int lines;
        const char16_t* widest;
    };
    const Case cases[] = {
        {"single line", u"Master volume", DT_SINGLELINE, 20, 1, u"Master volume"},
        {"line ends", u"Input\nOutput", 0, 200, 2, u"Output"},
        {"word break", u"Sample rate and buffer size", DT_WORDBREAK, 70, 0, nullptr},
        {"prefix removed before measuring", u"&Scenes", DT_SINGLELINE, 200, 1, u"Scenes"},
        {"no prefix keeps the ampersand", u"&Scenes", DT_SINGLELINE | DT_NOPREFIX, 200, 1,
         u"&Scenes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RECT r{10, 20, 10 + c.width, 21};
        const int height = DrawTextW(canvas_.dc(), c.text, -1, &r, c.format | DT_CALCRECT);
        EXPECT_EQ(r.left, 10);
        EXPECT_EQ(r.top, 20);
        EXPECT_EQ(height, r.bottom - r.top);
        if (c.lines) {
            EXPECT_EQ(height, c.lines * tm_.tmHeight);
            EXPECT_EQ(r.right - r.left, Width(c.widest));
        } else {
            EXPECT_GE(height, 3 * tm_.tmHeight); // wrapped onto several lines
            EXPECT_LE(r.right - r.left, 70);
        }
    }
    // Nothing was drawn while measuring.
    const RECT none = InkBox(canvas_, 200, 100, kWhite);
    EXPECT_TRUE(IsRectEmpty(&none));
}

TEST_F(DrawTextTest, SingleLinesAreCentredVerticallyAndAnswerTheirBottom) {
    RECT r{0, 0, 200, 41};
    const int answer =
        DrawTextW(canvas_.dc(), u"Hz", -1, &r, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
    const int top = (41 - tm_.tmHeight) / 2;
    EXPECT_EQ(answer, top + tm_.tmHeight);
    const RECT ink = InkBox(canvas_, 200, 100, kWhite);
    EXPECT_GE(ink.top, top);
    EXPECT_LE(ink.bottom, top + tm_.tmHeight);
    const int left = (200 - Width(u"Hz")) / 2;
    EXPECT_GE(ink.left, left);
    EXPECT_LE(ink.right, left + Width(u"Hz"));
    // Without DT_SINGLELINE the vertical flags do nothing.
    gdi_test::Canvas other(200, 100);
    SelectObject(other.dc(), font_);
    RECT r2{0, 0, 200, 41};
    EXPECT_EQ(DrawTextW(other.dc(), u"Hz", -1, &r2, DT_BOTTOM), tm_.tmHeight);
    SelectObject(other.dc(), GetStockObject(SYSTEM_FONT));
}

TEST_F(DrawTextTest, RightAlignedLinesEndAtTheRightEdge) {
    RECT r{0, 0, 150, 40};
    DrawTextW(canvas_.dc(), u"one\nlonger line", -1, &r, DT_RIGHT);
    const RECT ink = InkBox(canvas_, 200, 100, kWhite);
    EXPECT_LE(ink.right, 150);
    EXPECT_GE(ink.right, 148);
    EXPECT_GE(ink.left, 150 - Width(u"longer line"));
}

TEST_F(DrawTextTest, TextIsClippedToTheRectangleUnlessNoClip) {
    RECT r{0, 0, 12, 40};
    DrawTextW(canvas_.dc(), u"Wide words", -1, &r, DT_SINGLELINE);
    RECT ink = InkBox(canvas_, 200, 100, kWhite);
    EXPECT_LE(ink.right, 12);
    DrawTextW(canvas_.dc(), u"Wide words", -1, &r, DT_SINGLELINE | DT_NOCLIP);
    ink = InkBox(canvas_, 200, 100, kWhite);
    EXPECT_GT(ink.right, 30);
}

TEST_F(DrawTextTest, TheMnemonicIsUnderlinedUnlessHidden) {
    const int underlineRow = tm_.tmAscent + 1;
    for (const UINT hide : {0u, static_cast<UINT>(DT_HIDEPREFIX)}) {
        SCOPED_TRACE(hide);
        gdi_test::Canvas canvas(100, 30);
        SelectObject(canvas.dc(), font_);
        SetBkMode(canvas.dc(), TRANSPARENT);
        RECT r{0, 0, 100, 30};
        DrawTextW(canvas.dc(), u"a&bc", -1, &r, DT_SINGLELINE | hide);
        // The underline runs under 'b' only.
        const int aWidth = Width(u"a");
        const int bWidth = Width(u"b");
        int inked = 0;
        for (int x = 0; x < 100; ++x)
            if (canvas.At(x, underlineRow) != kWhite)
                ++inked;
        EXPECT_EQ(inked, hide ? 0 : bWidth);
        if (!hide) {
            EXPECT_NE(canvas.At(aWidth, underlineRow), kWhite);
        }
        SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
    }
}

TEST_F(DrawTextTest, EndEllipsisFitsTheLineIntoTheRectangle) {
    RECT r{0, 0, 60, 20};
    RECT measured = r;
    DrawTextW(canvas_.dc(), u"A rather long caption", -1, &measured,
              DT_SINGLELINE | DT_END_ELLIPSIS | DT_CALCRECT);
    EXPECT_LE(measured.right, 60);
    DrawTextW(canvas_.dc(), u"A rather long caption", -1, &r, DT_SINGLELINE | DT_END_ELLIPSIS);
    const RECT ink = InkBox(canvas_, 200, 100, kWhite);
    EXPECT_LE(ink.right, 60);
}

TEST_F(DrawTextTest, TabsExpandWithTheFlagAndTheirLengthCanBeSet) {
    RECT r{0, 0, 400, 20};
    DrawTextW(canvas_.dc(), u"a\tb", -1, &r, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT);
    EXPECT_EQ(r.right, 8 * tm_.tmAveCharWidth + Width(u"b"));
    WCHAR text[] = u"a\tb";
    DRAWTEXTPARAMS params{sizeof(DRAWTEXTPARAMS), 2, 0, 0, 0};
    r = RECT{0, 0, 400, 20};
    DrawTextExW(canvas_.dc(), text, -1, &r, DT_SINGLELINE | DT_EXPANDTABS | DT_CALCRECT, &params);
    EXPECT_EQ(r.right, 2 * tm_.tmAveCharWidth + Width(u"b"));
    // DT_TABSTOP takes the length from bits 8-15, which then are no flags (0x0400 would
    // otherwise be DT_CALCRECT): the text is drawn, with 'b' at the fourth average width.
    r = RECT{0, 0, 400, 20};
    DrawTextW(canvas_.dc(), u"\tb", -1, &r, DT_SINGLELINE | DT_EXPANDTABS | DT_TABSTOP | (4 << 8));
    const RECT ink = InkBox(canvas_, 200, 100, kWhite);
    EXPECT_GE(ink.left, 4 * tm_.tmAveCharWidth);
    EXPECT_LT(ink.left, 4 * tm_.tmAveCharWidth + Width(u"b"));
}

TEST_F(DrawTextTest, MarginsAndLengthDrawnComeFromTheParameters) {
    WCHAR text[] = u"Gain";
    DRAWTEXTPARAMS params{sizeof(DRAWTEXTPARAMS), 0, 5, 7, 0};
    RECT r{0, 0, 100, 20};
    DrawTextExW(canvas_.dc(), text, -1, &r, DT_SINGLELINE | DT_CALCRECT, &params);
    EXPECT_EQ(r.right, 5 + Width(u"Gain") + 7);
    EXPECT_EQ(params.uiLengthDrawn, 4u);
    DRAWTEXTPARAMS bad{sizeof(DRAWTEXTPARAMS) + 1, 0, 0, 0, 0};
    EXPECT_EQ(DrawTextExW(canvas_.dc(), text, -1, &r, 0, &bad), 0);
}

TEST_F(DrawTextTest, EmptyAndMissingTextDrawNothing) {
    RECT r{0, 0, 100, 20};
    EXPECT_EQ(DrawTextW(canvas_.dc(), u"", -1, &r, DT_CALCRECT), 0);
    EXPECT_EQ(r.right, 100);
    EXPECT_EQ(DrawTextW(canvas_.dc(), nullptr, 3, &r, 0), 0);
    EXPECT_EQ(DrawTextW(canvas_.dc(), u"x", 1, nullptr, 0), 0);
}

} // namespace
