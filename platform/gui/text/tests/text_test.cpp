// Fonts, metrics, extents and TextOut/ExtTextOut.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/gui/text/tests/text_fixture.h"

namespace {

using text_test::InkBox;
using text_test::MakeFont;

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr COLORREF kBlack = RGB(0, 0, 0);

TEST(FontTest, HeightsGiveTheEmOrTheCellAsWindowsDoes) {
    gdi_test::Canvas canvas(1, 1);
    struct Case {
        LONG height;
        LONG weight;
        int em;   // the character height the font must have
        int cell; // 0: not checked
    };
    const Case cases[] = {{-11, FW_NORMAL, 11, 0}, {-14, FW_BOLD, 14, 0}, {16, FW_NORMAL, 0, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.height);
        HFONT font = MakeFont(c.height, c.weight);
        SelectObject(canvas.dc(), font);
        TEXTMETRICW tm{};
        ASSERT_TRUE(GetTextMetricsW(canvas.dc(), &tm));
        EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
        if (c.em) {
            EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, c.em);
        }
        if (c.cell) {
            EXPECT_NEAR(tm.tmHeight, c.cell, 1);
        }
        EXPECT_EQ(tm.tmWeight, c.weight);
        EXPECT_GT(tm.tmAveCharWidth, 0);
        EXPECT_TRUE(tm.tmPitchAndFamily & TMPF_TRUETYPE);
        SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
        DeleteObject(font);
    }
}

TEST(FontTest, TheFaceNameAndLogicalFontReadBack) {
    gdi_test::Canvas canvas(1, 1);
    HFONT font = MakeFont(-11, FW_NORMAL, DEFAULT_QUALITY, u"Tahoma");
    SelectObject(canvas.dc(), font);
    WCHAR face[LF_FACESIZE];
    EXPECT_EQ(GetTextFaceW(canvas.dc(), LF_FACESIZE, face), 7);
    EXPECT_EQ(std::u16string(face), u"Tahoma");
    EXPECT_EQ(GetTextFaceW(canvas.dc(), 0, nullptr), 7);
    EXPECT_EQ(GetTextFaceW(canvas.dc(), 4, face), 4);
    EXPECT_EQ(std::u16string(face), u"Tah");
    LOGFONTW lf{};
    EXPECT_EQ(GetObjectW(font, sizeof(lf), &lf), static_cast<int>(sizeof(lf)));
    EXPECT_EQ(lf.lfHeight, -11);
    SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
    EXPECT_EQ(CreateFontIndirectW(nullptr), nullptr);
}

TEST(TextExtentTest, ExtentsAddUpTheAdvancesAndTheCharacterExtra) {
    gdi_test::Canvas canvas(1, 1);
    HFONT font = MakeFont(-11);
    SelectObject(canvas.dc(), font);
    SIZE a{}, b{}, ab{};
    GetTextExtentPoint32W(canvas.dc(), u"W", 1, &a);
    GetTextExtentPoint32W(canvas.dc(), u"i", 1, &b);
    GetTextExtentPoint32W(canvas.dc(), u"Wi", 2, &ab);
    EXPECT_GT(a.cx, b.cx);
    EXPECT_EQ(ab.cx, a.cx + b.cx);
    TEXTMETRICW tm{};
    GetTextMetricsW(canvas.dc(), &tm);
    EXPECT_EQ(ab.cy, tm.tmHeight);
    SIZE empty{};
    ASSERT_TRUE(GetTextExtentPoint32W(canvas.dc(), u"", 0, &empty));
    EXPECT_EQ(empty.cx, 0);
    EXPECT_EQ(empty.cy, tm.tmHeight);
    SetTextCharacterExtra(canvas.dc(), 2);
    SIZE spaced{};
    GetTextExtentPoint32W(canvas.dc(), u"Wi", 2, &spaced);
    EXPECT_EQ(spaced.cx, ab.cx + 4);
    SetTextCharacterExtra(canvas.dc(), 0);
    // How much of a string fits, and the extent after each character.
    INT fit = 0;
    INT dx[3] = {};
    SIZE size{};
    ASSERT_TRUE(GetTextExtentExPointW(canvas.dc(), u"WiW", 3, a.cx + b.cx, &fit, dx, &size));
    EXPECT_EQ(fit, 2);
    EXPECT_EQ(dx[0], a.cx);
    EXPECT_EQ(dx[2], size.cx);
    EXPECT_FALSE(GetTextExtentPoint32W(canvas.dc(), nullptr, 3, &size));
    SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(TextOutTest, AlignmentPlacesTheCellAroundTheReferencePoint) {
    HFONT font = MakeFont(-11);
    gdi_test::Canvas probe(1, 1);
    SelectObject(probe.dc(), font);
    TEXTMETRICW tm{};
    GetTextMetricsW(probe.dc(), &tm);
    SIZE size{};
    GetTextExtentPoint32W(probe.dc(), u"Hg", 2, &size);
    SelectObject(probe.dc(), GetStockObject(SYSTEM_FONT));
    struct Case {
        const char* name;
        UINT align;
        RECT cell; // where the opaque cell must land, for the reference point (40, 30)
    };
    const Case cases[] = {
        {"left top", TA_LEFT | TA_TOP, {40, 30, 40 + size.cx, 30 + tm.tmHeight}},
        {"right", TA_RIGHT | TA_TOP, {40 - size.cx, 30, 40, 30 + tm.tmHeight}},
        {"centre",
         TA_CENTER | TA_TOP,
         {40 - size.cx / 2, 30, 40 - size.cx / 2 + size.cx, 30 + tm.tmHeight}},
        {"baseline",
         TA_LEFT | TA_BASELINE,
         {40, 30 - tm.tmAscent, 40 + size.cx, 30 + tm.tmDescent}},
        {"bottom", TA_LEFT | TA_BOTTOM, {40, 30 - tm.tmHeight, 40 + size.cx, 30}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gdi_test::Canvas canvas(80, 60);
        SelectObject(canvas.dc(), font);
        SetTextAlign(canvas.dc(), c.align);
        SetBkColor(canvas.dc(), RGB(0, 0, 255));
        ASSERT_TRUE(TextOutW(canvas.dc(), 40, 30, u"Hg", 2));
        const RECT box = InkBox(canvas, 80, 60, kWhite);
        EXPECT_TRUE(EqualRect(&box, &c.cell))
            << box.left << "," << box.top << "," << box.right << "," << box.bottom;
        SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
    }
    DeleteObject(font);
}

TEST(TextOutTest, TransparentModeLeavesTheBackgroundAndMonoTextHasTwoColours) {
    HFONT font = MakeFont(-14, FW_BOLD);
    gdi_test::Canvas canvas(60, 20, RGB(30, 60, 90));
    SelectObject(canvas.dc(), font);
    SetBkMode(canvas.dc(), TRANSPARENT);
    SetTextColor(canvas.dc(), RGB(250, 182, 107));
    TextOutW(canvas.dc(), 2, 2, u"Mix", 3);
    EXPECT_EQ(text_test::Colours(canvas, 60, 20),
              (std::set<COLORREF>{RGB(30, 60, 90), RGB(250, 182, 107)}));
    SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(TextOutTest, AntialiasedTextBlendsItsEdges) {
    HFONT font = MakeFont(-14, FW_NORMAL, DEFAULT_QUALITY);
    gdi_test::Canvas canvas(60, 20);
    SelectObject(canvas.dc(), font);
    SetBkMode(canvas.dc(), TRANSPARENT);
    TextOutW(canvas.dc(), 2, 2, u"Sow", 3);
    int partial = 0;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 60; ++x) {
            const COLORREF c = canvas.At(x, y);
            if (c != kWhite && c != kBlack)
                ++partial;
        }
    EXPECT_GT(partial, 5);
    SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(ExtTextOutTest, OpaqueAndClippedRectanglesAndNoString) {
    gdi_test::Canvas canvas(40, 20);
    HFONT font = MakeFont(-11);
    SelectObject(canvas.dc(), font);
    // The solid-fill idiom: an opaque rectangle and no string.
    SetBkColor(canvas.dc(), RGB(1, 2, 3));
    const RECT fill{5, 5, 15, 10};
    ASSERT_TRUE(ExtTextOutW(canvas.dc(), 0, 0, ETO_OPAQUE, &fill, nullptr, 0, nullptr));
    RECT box = InkBox(canvas, 40, 20, kWhite);
    EXPECT_TRUE(EqualRect(&box, &fill));
    // Clipped text stays inside its rectangle.
    gdi_test::Canvas clipped(40, 20);
    SelectObject(clipped.dc(), font);
    SetBkMode(clipped.dc(), TRANSPARENT);
    const RECT clip{0, 0, 6, 20};
    ExtTextOutW(clipped.dc(), 0, 0, ETO_CLIPPED, &clip, u"WWW", 3, nullptr);
    box = InkBox(clipped, 40, 20, kWhite);
    EXPECT_LE(box.right, 6);
    EXPECT_GT(box.right, 0);
    // Given advances replace the font's.
    gdi_test::Canvas spaced(60, 20);
    SelectObject(spaced.dc(), font);
    SetBkColor(spaced.dc(), RGB(0, 0, 255));
    const INT dx[2] = {30, 5};
    ExtTextOutW(spaced.dc(), 0, 0, 0, nullptr, u"ll", 2, dx);
    box = InkBox(spaced, 60, 20, kWhite);
    EXPECT_EQ(box.right, 35); // the opaque cell is as wide as the advances
    for (auto* c : {&canvas, &clipped, &spaced})
        SelectObject(c->dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(TextOutTest, UpdateCurrentPositionMovesAlongTheText) {
    gdi_test::Canvas canvas(80, 20);
    HFONT font = MakeFont(-11);
    SelectObject(canvas.dc(), font);
    SetTextAlign(canvas.dc(), TA_UPDATECP);
    MoveToEx(canvas.dc(), 10, 0, nullptr);
    TextOutW(canvas.dc(), 0, 0, u"ab", 2);
    SIZE size{};
    GetTextExtentPoint32W(canvas.dc(), u"ab", 2, &size);
    POINT p{};
    GetCurrentPositionEx(canvas.dc(), &p);
    EXPECT_EQ(p.x, 10 + size.cx);
    SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(TabbedTextTest, TabsMoveToTheirStops) {
    gdi_test::Canvas canvas(200, 20);
    HFONT font = MakeFont(-11);
    SelectObject(canvas.dc(), font);
    SIZE a{};
    GetTextExtentPoint32W(canvas.dc(), u"a", 1, &a);
    const INT stops[1] = {50};
    DWORD extent = GetTabbedTextExtentW(canvas.dc(), u"a\ta", 3, 1, stops);
    EXPECT_EQ(LOWORD(extent), 50 + a.cx);
    const INT listed[2] = {20, 90};
    extent = GetTabbedTextExtentW(canvas.dc(), u"a\ta\ta", 5, 2, listed);
    EXPECT_EQ(LOWORD(extent), 90 + a.cx);
    TEXTMETRICW tm{};
    GetTextMetricsW(canvas.dc(), &tm);
    extent = GetTabbedTextExtentW(canvas.dc(), u"\t", 1, 0, nullptr);
    EXPECT_EQ(LOWORD(extent), 8 * tm.tmAveCharWidth);
    EXPECT_EQ(HIWORD(extent), tm.tmHeight);
    const LONG drawn = TabbedTextOutW(canvas.dc(), 10, 0, u"a\ta", 3, 1, stops, 10);
    EXPECT_EQ(LOWORD(drawn), 50 + a.cx);
    SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

TEST(GrayStringTest, StringsAndOutputFunctionsComeOutInTheGreyTextColour) {
    gdi_test::Canvas canvas(60, 20);
    HFONT font = MakeFont(-14, FW_BOLD);
    SelectObject(canvas.dc(), font);
    ASSERT_TRUE(GrayStringW(canvas.dc(), nullptr, nullptr, reinterpret_cast<LPARAM>(u"Off"), 0, 2,
                            2, 0, 0));
    EXPECT_EQ(text_test::Colours(canvas, 60, 20), (std::set<COLORREF>{kWhite, RGB(128, 128, 128)}));
    gdi_test::Canvas drawn(20, 10, RGB(0, 0, 255));
    auto output = [](HDC dc, LPARAM, int) -> BOOL { return PatBlt(dc, 2, 2, 3, 3, BLACKNESS); };
    ASSERT_TRUE(GrayStringW(drawn.dc(), nullptr, output, 0, 0, 5, 1, 10, 8));
    EXPECT_EQ(drawn.At(8, 4), RGB(128, 128, 128));
    EXPECT_EQ(drawn.At(6, 4), RGB(0, 0, 255));
    SelectObject(canvas.dc(), GetStockObject(SYSTEM_FONT));
    DeleteObject(font);
}

} // namespace
