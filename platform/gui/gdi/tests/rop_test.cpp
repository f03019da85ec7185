// Raster operations of BitBlt and PatBlt, and the rules that convert between monochrome and
// colour through the DCs' text and background colours.
#include <gtest/gtest.h>

#include <functional>

#include "platform/gui/gdi/tests/gdi_fixture.h"

namespace {

using Formula = std::function<BYTE(BYTE p, BYTE s, BYTE d)>;

struct RopCase {
    const char* name;
    DWORD rop;
    Formula expected;
};

// Applies `rop` to one pixel with pattern colour P, source colour S and destination colour D
// and answers the result.
COLORREF ApplyRop(DWORD rop, COLORREF p, COLORREF s, COLORREF d) {
    gdi_test::Canvas dest(1, 1, d);
    gdi_test::Canvas source(1, 1, s);
    HBRUSH brush = CreateSolidBrush(p);
    HGDIOBJ old = SelectObject(dest.dc(), brush);
    EXPECT_TRUE(BitBlt(dest.dc(), 0, 0, 1, 1, source.dc(), 0, 0, rop));
    SelectObject(dest.dc(), old);
    DeleteObject(brush);
    return dest.At(0, 0);
}

TEST(RopTest, EveryRasterOperationUsedGivesItsDocumentedResult) {
    const RopCase cases[] = {
        {"SRCCOPY", SRCCOPY, [](BYTE, BYTE s, BYTE) { return s; }},
        {"SRCPAINT", SRCPAINT, [](BYTE, BYTE s, BYTE d) { return BYTE(s | d); }},
        {"SRCAND", SRCAND, [](BYTE, BYTE s, BYTE d) { return BYTE(s & d); }},
        {"SRCINVERT", SRCINVERT, [](BYTE, BYTE s, BYTE d) { return BYTE(s ^ d); }},
        {"SRCERASE", SRCERASE, [](BYTE, BYTE s, BYTE d) { return BYTE(s & ~d); }},
        {"NOTSRCCOPY", NOTSRCCOPY, [](BYTE, BYTE s, BYTE) { return BYTE(~s); }},
        {"NOTSRCERASE", NOTSRCERASE, [](BYTE, BYTE s, BYTE d) { return BYTE(~(s | d)); }},
        {"MERGECOPY", MERGECOPY, [](BYTE p, BYTE s, BYTE) { return BYTE(p & s); }},
        {"MERGEPAINT", MERGEPAINT, [](BYTE, BYTE s, BYTE d) { return BYTE(~s | d); }},
        {"PATCOPY", PATCOPY, [](BYTE p, BYTE, BYTE) { return p; }},
        {"PATPAINT", PATPAINT, [](BYTE p, BYTE s, BYTE d) { return BYTE(p | ~s | d); }},
        {"PATINVERT", PATINVERT, [](BYTE p, BYTE, BYTE d) { return BYTE(p ^ d); }},
        {"DSTINVERT", DSTINVERT, [](BYTE, BYTE, BYTE d) { return BYTE(~d); }},
        {"BLACKNESS", BLACKNESS, [](BYTE, BYTE, BYTE) { return BYTE(0); }},
        {"WHITENESS", WHITENESS, [](BYTE, BYTE, BYTE) { return BYTE(0xFF); }},
    };
    // Each channel has its own mix of bits, so every bit combination of P, S and D occurs.
    const COLORREF p = RGB(0x35, 0xF0, 0x0F);
    const COLORREF s = RGB(0x5C, 0xCC, 0x99);
    const COLORREF d = RGB(0xA7, 0xAA, 0x3C);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const COLORREF expected = RGB(c.expected(GetRValue(p), GetRValue(s), GetRValue(d)),
                                      c.expected(GetGValue(p), GetGValue(s), GetGValue(d)),
                                      c.expected(GetBValue(p), GetBValue(s), GetBValue(d)));
        EXPECT_EQ(ApplyRop(c.rop, p, s, d), expected);
    }
}

TEST(RopTest, PatBltRefusesOperationsThatNeedASource) {
    gdi_test::Canvas dest(2, 2, RGB(1, 2, 3));
    EXPECT_FALSE(PatBlt(dest.dc(), 0, 0, 2, 2, SRCCOPY));
    EXPECT_TRUE(PatBlt(dest.dc(), 0, 0, 2, 2, DSTINVERT));
    EXPECT_EQ(dest.At(1, 1), RGB(254, 253, 252));
    EXPECT_FALSE(BitBlt(dest.dc(), 0, 0, 2, 2, nullptr, 0, 0, SRCCOPY));
}

TEST(RopTest, MonochromeToColourTakesTheDestinationTextAndBackgroundColours) {
    gdi_test::Canvas mono(2, 1, RGB(0, 0, 0), 1);
    mono.Set(1, 0, RGB(255, 255, 255)); // bit 1
    gdi_test::Canvas colour(2, 1, RGB(9, 9, 9));
    SetTextColor(colour.dc(), RGB(255, 0, 0));
    SetBkColor(colour.dc(), RGB(0, 0, 255));
    // The source DC's own colours play no part.
    SetTextColor(mono.dc(), RGB(0, 255, 0));
    SetBkColor(mono.dc(), RGB(0, 255, 0));
    ASSERT_TRUE(BitBlt(colour.dc(), 0, 0, 2, 1, mono.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(colour.At(0, 0), RGB(255, 0, 0)); // 0 bits: text colour
    EXPECT_EQ(colour.At(1, 0), RGB(0, 0, 255)); // 1 bits: background colour
}

TEST(RopTest, ColourToMonochromeMarksTheSourceBackgroundColourWhite) {
    gdi_test::Canvas colour(3, 1, RGB(10, 20, 30));
    colour.Set(1, 0, RGB(10, 20, 31));
    colour.Set(2, 0, RGB(255, 255, 255));
    SetBkColor(colour.dc(), RGB(10, 20, 30));
    gdi_test::Canvas mono(3, 1, RGB(0, 0, 0), 1);
    ASSERT_TRUE(BitBlt(mono.dc(), 0, 0, 3, 1, colour.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(mono.At(0, 0), RGB(255, 255, 255));
    EXPECT_EQ(mono.At(1, 0), RGB(0, 0, 0));
    EXPECT_EQ(mono.At(2, 0), RGB(0, 0, 0)); // white, but not the background colour
}

TEST(RopTest, AMonochromeGlyphIsDrawnInOneColourOverAnUnchangedFace) {
    // The glyph: set bits form the image. First SRCAND with background black and text white,
    // then SRCPAINT with background the glyph colour and text black.
    static const BYTE rows[2][2] = {{0xA0, 0}, {0x40, 0}}; // #.#. / .#..
    HBITMAP glyph = CreateBitmap(4, 2, 1, 1, rows);
    HDC glyphDc = CreateCompatibleDC(nullptr);
    HGDIOBJ oldGlyph = SelectObject(glyphDc, glyph);
    const COLORREF face = RGB(55, 68, 89);
    const COLORREF ink = RGB(250, 182, 107);
    gdi_test::Canvas target(4, 2, face);
    SetBkColor(target.dc(), RGB(0, 0, 0));
    SetTextColor(target.dc(), RGB(255, 255, 255));
    ASSERT_TRUE(BitBlt(target.dc(), 0, 0, 4, 2, glyphDc, 0, 0, SRCAND));
    SetBkColor(target.dc(), ink);
    SetTextColor(target.dc(), RGB(0, 0, 0));
    ASSERT_TRUE(BitBlt(target.dc(), 0, 0, 4, 2, glyphDc, 0, 0, SRCPAINT));
    EXPECT_EQ(target.Picture(ink), "#.#.\n.#..\n");
    EXPECT_EQ(target.Picture(face), ".#.#\n#.##\n");
    SelectObject(glyphDc, oldGlyph);
    DeleteDC(glyphDc);
    DeleteObject(glyph);
}

TEST(RopTest, AMaskBuiltFromAColourKeyCopiesOnlyTheOpaquePixels) {
    // The mask-and-work-bitmap way of drawing with a colour key, step by step, must agree
    // with TransparentBlt.
    const COLORREF key = RGB(5, 0, 5);
    gdi_test::Canvas source(3, 2, key);
    source.Set(0, 0, RGB(200, 0, 0));
    source.Set(2, 1, RGB(0, 200, 0));
    gdi_test::Canvas dest(3, 2, RGB(1, 1, 1));
    dest.Set(1, 0, RGB(0, 0, 77));
    gdi_test::Canvas expected(3, 2, RGB(1, 1, 1));
    expected.Set(1, 0, RGB(0, 0, 77));
    ASSERT_TRUE(TransparentBlt(expected.dc(), 0, 0, 3, 2, source.dc(), 0, 0, 3, 2, key));

    gdi_test::Canvas mask(3, 2, RGB(0, 0, 0), 1);
    gdi_test::Canvas work1(3, 2);
    gdi_test::Canvas work2(3, 2);
    SetBkColor(source.dc(), key);
    BitBlt(mask.dc(), 0, 0, 3, 2, source.dc(), 0, 0, SRCCOPY);
    BitBlt(work1.dc(), 0, 0, 3, 2, mask.dc(), 0, 0, NOTSRCCOPY);
    BitBlt(work1.dc(), 0, 0, 3, 2, source.dc(), 0, 0, SRCAND);
    BitBlt(work2.dc(), 0, 0, 3, 2, mask.dc(), 0, 0, SRCCOPY);
    BitBlt(work2.dc(), 0, 0, 3, 2, dest.dc(), 0, 0, SRCAND);
    BitBlt(work1.dc(), 0, 0, 3, 2, work2.dc(), 0, 0, SRCPAINT);
    BitBlt(dest.dc(), 0, 0, 3, 2, work1.dc(), 0, 0, SRCCOPY);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(dest.At(x, y), expected.At(x, y)) << x << "," << y;
    EXPECT_EQ(dest.At(0, 0), RGB(200, 0, 0));
    EXPECT_EQ(dest.At(1, 0), RGB(0, 0, 77));
}

TEST(RopTest, PatternBrushesFollowTheDcColoursAndTheBrushOrigin) {
    // A monochrome 2 x 2 checker: 0 bits take the text colour, 1 bits the background colour.
    static const BYTE rows[2][2] = {{0x80, 0}, {0x40, 0}};
    HBITMAP tile = CreateBitmap(2, 2, 1, 1, rows);
    HBRUSH brush = CreatePatternBrush(tile);
    DeleteObject(tile); // the brush keeps its own copy
    gdi_test::Canvas canvas(4, 2);
    SetTextColor(canvas.dc(), RGB(0, 0, 0));
    SetBkColor(canvas.dc(), RGB(255, 0, 0));
    SelectObject(canvas.dc(), brush);
    PatBlt(canvas.dc(), 0, 0, 4, 1, PATCOPY);
    SetBrushOrgEx(canvas.dc(), 1, 0, nullptr);
    PatBlt(canvas.dc(), 0, 1, 4, 1, PATCOPY);
    // Row 1 would read ".#.#" from origin 0; the origin moved the tile one pixel right.
    EXPECT_EQ(canvas.Picture(RGB(255, 0, 0)), "#.#.\n#.#.\n");
    SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
    DeleteObject(brush);
}

TEST(RopTest, HatchBackgroundsFollowTheBackgroundMode) {
    HBRUSH hatch = CreateHatchBrush(HS_HORIZONTAL, RGB(0, 0, 255));
    for (const int mode : {OPAQUE, TRANSPARENT}) {
        SCOPED_TRACE(mode);
        gdi_test::Canvas canvas(8, 8, RGB(0, 255, 0));
        SelectObject(canvas.dc(), hatch);
        SetBkMode(canvas.dc(), mode);
        SetBkColor(canvas.dc(), RGB(255, 255, 255));
        PatBlt(canvas.dc(), 0, 0, 8, 8, PATCOPY);
        EXPECT_EQ(canvas.At(3, 7), RGB(0, 0, 255)); // the hatch line
        EXPECT_EQ(canvas.At(3, 2), mode == OPAQUE ? RGB(255, 255, 255) : RGB(0, 255, 0));
        SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
    }
    DeleteObject(hatch);
}

TEST(RopTest, StretchingEnlargesMirrorsAndShrinksByTheStretchMode) {
    gdi_test::Canvas source(2, 1, RGB(0, 0, 0));
    source.Set(1, 0, RGB(255, 255, 255));
    gdi_test::Canvas wide(4, 1);
    ASSERT_TRUE(StretchBlt(wide.dc(), 0, 0, 4, 1, source.dc(), 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(wide.Picture(RGB(0, 0, 0)), "##..\n");
    // A negative width mirrors; the destination runs from x leftwards, x included.
    ASSERT_TRUE(StretchBlt(wide.dc(), 3, 0, -4, 1, source.dc(), 0, 0, 2, 1, SRCCOPY));
    EXPECT_EQ(wide.Picture(RGB(0, 0, 0)), "..##\n");
    // Shrinking 2 pixels into 1: the default mode keeps black (AND), WHITEONBLACK keeps white.
    gdi_test::Canvas one(1, 1);
    StretchBlt(one.dc(), 0, 0, 1, 1, source.dc(), 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(one.At(0, 0), RGB(0, 0, 0));
    SetStretchBltMode(one.dc(), WHITEONBLACK);
    StretchBlt(one.dc(), 0, 0, 1, 1, source.dc(), 0, 0, 2, 1, SRCCOPY);
    EXPECT_EQ(one.At(0, 0), RGB(255, 255, 255));
}

TEST(RopTest, OverlappingCopiesWithinOneBitmapMoveAsABlock) {
    gdi_test::Canvas canvas(4, 1);
    for (int x = 0; x < 4; ++x)
        canvas.Set(x, 0, RGB(x * 10, 0, 0));
    ASSERT_TRUE(BitBlt(canvas.dc(), 1, 0, 3, 1, canvas.dc(), 0, 0, SRCCOPY));
    EXPECT_EQ(canvas.At(1, 0), RGB(0, 0, 0));
    EXPECT_EQ(canvas.At(2, 0), RGB(10, 0, 0));
    EXPECT_EQ(canvas.At(3, 0), RGB(20, 0, 0));
}

} // namespace
