// Lines, rectangles, ellipses, polygons, 3-D edges and the focus rectangle.
#include <gtest/gtest.h>

#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/tests/gdi_fixture.h"

namespace {

// Draws shapes on small canvases and compares the result with text pictures, in which '#' marks
// the pixels of one chosen colour, or with single pixels. Outlines come from the pen selected into
// the DC and interiors from its brush, so the tests select a null pen or null brush to look at one
// without the other. Where a test makes its own pen or brush, it selects a stock object in its
// place before deleting it, because a selected object cannot be deleted.
constexpr COLORREF kInk = RGB(0, 0, 0);
constexpr COLORREF kFill = RGB(255, 0, 0);

TEST(ShapeTest, RectangleExcludesItsRightAndBottomEdges) {
    gdi_test::Canvas canvas(6, 5);
    HBRUSH red = CreateSolidBrush(kFill);
    SelectObject(canvas.dc(), red);
    // No pen has been selected, so the black default pen draws the outline. It occupies columns 0
    // to 4 and rows 0 to 3.
    ASSERT_TRUE(Rectangle(canvas.dc(), 0, 0, 5, 4));
    EXPECT_EQ(canvas.Picture(kInk), "#####.\n"
                                    "#...#.\n"
                                    "#...#.\n"
                                    "#####.\n"
                                    "......\n");
    EXPECT_EQ(canvas.At(2, 2), kFill);
    // Without a pen the filled area is one pixel smaller on the right and bottom.
    gdi_test::Canvas plain(6, 5);
    SelectObject(plain.dc(), red);
    SelectObject(plain.dc(), GetStockObject(NULL_PEN));
    Rectangle(plain.dc(), 0, 0, 5, 4);
    EXPECT_EQ(plain.Picture(kFill), "####..\n"
                                    "####..\n"
                                    "####..\n"
                                    "......\n"
                                    "......\n");
    // The red brush is selected into two DCs, and both have to let go of it before it can be
    // deleted.
    SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
    SelectObject(plain.dc(), GetStockObject(WHITE_BRUSH));
    DeleteObject(red);
}

TEST(ShapeTest, LinesLeaveOutTheirLastPointAndMoveTheCurrentPosition) {
    gdi_test::Canvas canvas(5, 5);
    MoveToEx(canvas.dc(), 0, 0, nullptr);
    // This line leaves out (4, 4), but the next one starts there and paints it. The end of the
    // second line, (4, 0), stays blank and becomes the current position.
    LineTo(canvas.dc(), 4, 4);
    LineTo(canvas.dc(), 4, 0);
    EXPECT_EQ(canvas.Picture(kInk), "#....\n"
                                    ".#..#\n"
                                    "..#.#\n"
                                    "...##\n"
                                    "....#\n");
    POINT p{};
    GetCurrentPositionEx(canvas.dc(), &p);
    EXPECT_EQ(p.x, 4);
    EXPECT_EQ(p.y, 0);
}

TEST(ShapeTest, DottedPensLeaveGapsThatOpaqueModePaintsInTheBackgroundColour) {
    for (const int mode : {TRANSPARENT, OPAQUE}) {
        SCOPED_TRACE(mode);
        gdi_test::Canvas canvas(12, 1, RGB(0, 255, 0));
        HPEN dots = CreatePen(PS_DOT, 1, kInk);
        SelectObject(canvas.dc(), dots);
        SetBkMode(canvas.dc(), mode);
        SetBkColor(canvas.dc(), kFill);
        MoveToEx(canvas.dc(), 0, 0, nullptr);
        LineTo(canvas.dc(), 12, 0);
        // The dots are 3 pixels on and 3 off. Pixel 4 lies in the first gap, which covers 3 to 5,
        // so it shows what the background mode does there.
        EXPECT_EQ(canvas.Picture(kInk), "###...###...\n");
        EXPECT_EQ(canvas.At(4, 0), mode == OPAQUE ? kFill : RGB(0, 255, 0));
        SelectObject(canvas.dc(), GetStockObject(BLACK_PEN));
        DeleteObject(dots);
    }
}

TEST(ShapeTest, XorPenDrawnTwiceRestoresThePixels) {
    gdi_test::Canvas canvas(6, 6, RGB(12, 34, 56));
    SetROP2(canvas.dc(), R2_XORPEN);
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
    SelectObject(canvas.dc(), pen);
    // Without a brush only the outline is combined with the canvas.
    SelectObject(canvas.dc(), GetStockObject(NULL_BRUSH));
    Rectangle(canvas.dc(), 1, 1, 5, 5);
    // XOR with white inverts each channel: 255 - 12 = 243, 255 - 34 = 221 and 255 - 56 = 199. The
    // corner also shows that the outline touches it once per call, since a second touch would undo
    // the first.
    EXPECT_EQ(canvas.At(1, 1), RGB(243, 221, 199));
    Rectangle(canvas.dc(), 1, 1, 5, 5);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(canvas.At(x, y), RGB(12, 34, 56));
    SelectObject(canvas.dc(), GetStockObject(BLACK_PEN));
    DeleteObject(pen);
}

TEST(ShapeTest, EllipsesAndRoundRectanglesAreSymmetricAndRounded) {
    gdi_test::Canvas canvas(9, 7);
    HBRUSH red = CreateSolidBrush(kFill);
    SelectObject(canvas.dc(), red);
    SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
    Ellipse(canvas.dc(), 0, 0, 10, 8); // without a pen: covers 9 x 7
    const std::string picture = canvas.Picture(kFill);
    EXPECT_EQ(picture, "...###...\n"
                       ".#######.\n"
                       "#########\n"
                       "#########\n"
                       "#########\n"
                       ".#######.\n"
                       "...###...\n");
    gdi_test::Canvas rounded(8, 6);
    HPEN pen = CreatePen(PS_SOLID, 1, kInk);
    SelectObject(rounded.dc(), pen);
    SelectObject(rounded.dc(), GetStockObject(NULL_BRUSH));
    // Corner ellipses of 4 x 4 take one pixel off each corner at this size.
    RoundRect(rounded.dc(), 0, 0, 8, 6, 4, 4);
    EXPECT_EQ(rounded.Picture(kInk), ".######.\n"
                                     "#......#\n"
                                     "#......#\n"
                                     "#......#\n"
                                     "#......#\n"
                                     ".######.\n");
    SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
    // The other object in this DC is a stock brush, so only the pen has to be replaced.
    SelectObject(rounded.dc(), GetStockObject(BLACK_PEN));
    DeleteObject(pen);
    DeleteObject(red);
}

TEST(ShapeTest, PolygonsFillByTheirFillMode) {
    // A five-pointed star drawn in one stroke: its centre is outside by the even-odd rule and
    // inside by the winding rule.
    const POINT star[5] = {{10, 0}, {16, 19}, {0, 7}, {20, 7}, {4, 19}};
    for (const int mode : {ALTERNATE, WINDING}) {
        SCOPED_TRACE(mode);
        gdi_test::Canvas canvas(21, 20);
        HBRUSH red = CreateSolidBrush(kFill);
        SelectObject(canvas.dc(), red);
        SelectObject(canvas.dc(), GetStockObject(NULL_PEN));
        SetPolyFillMode(canvas.dc(), mode);
        ASSERT_TRUE(Polygon(canvas.dc(), star, 5));
        // The outline winds twice around the central pentagon, where (10, 10) lies. Two is even,
        // so ALTERNATE leaves it blank; it is not zero, so WINDING fills it.
        EXPECT_EQ(canvas.At(10, 10), mode == WINDING ? kFill : RGB(255, 255, 255));
        // The tip is enclosed once, which counts as inside under both modes.
        EXPECT_EQ(canvas.At(10, 3), kFill); // the top point
        SelectObject(canvas.dc(), GetStockObject(WHITE_BRUSH));
        DeleteObject(red);
    }
}

TEST(ShapeTest, DrawEdgeDrawsGroovesAndRaisedEdgesInTheSystemColours) {
    // The colours are looked up when the test runs, so the expectations follow the system table
    // instead of fixed values.
    const COLORREF light = GetSysColor(COLOR_3DLIGHT);
    const COLORREF white = GetSysColor(COLOR_BTNHIGHLIGHT);
    const COLORREF shadow = GetSysColor(COLOR_BTNSHADOW);
    const COLORREF dark = GetSysColor(COLOR_3DDKSHADOW);
    struct Case {
        const char* name;
        UINT edge;
        COLORREF outerTopLeft, outerBottomRight, innerTopLeft, innerBottomRight;
    };
    // Each edge is two rings of one pixel. The groove uses shadow then white at the top left and
    // the reverse at the bottom right, which makes it look carved in.
    const Case cases[] = {
        {"groove", EDGE_ETCHED, shadow, white, white, shadow},
        {"raised", EDGE_RAISED, light, dark, white, shadow},
        {"sunken", EDGE_SUNKEN, shadow, white, dark, light},
        {"bump", EDGE_BUMP, light, dark, dark, light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gdi_test::Canvas canvas(6, 6, RGB(1, 2, 3));
        RECT r{0, 0, 6, 6};
        // BF_ADJUST shrinks the rectangle by the two rings, so left goes from 0 to 2 and bottom
        // from 6 to 4.
        ASSERT_TRUE(DrawEdge(canvas.dc(), &r, c.edge, BF_RECT | BF_ADJUST));
        EXPECT_EQ(r.left, 2);
        EXPECT_EQ(r.bottom, 4);
        EXPECT_EQ(canvas.At(0, 0), c.outerTopLeft);
        // The top-left colour stops one pixel short of the end of the top row, because both shared
        // corners belong to the bottom-right colour.
        EXPECT_EQ(canvas.At(4, 0), c.outerTopLeft);
        EXPECT_EQ(canvas.At(5, 0), c.outerBottomRight); // the top-right corner
        EXPECT_EQ(canvas.At(0, 5), c.outerBottomRight); // the bottom-left corner
        EXPECT_EQ(canvas.At(1, 1), c.innerTopLeft);
        EXPECT_EQ(canvas.At(4, 4), c.innerBottomRight);
        // The flags do not ask for the middle to be filled, so the canvas colour remains there.
        EXPECT_EQ(canvas.At(2, 2), RGB(1, 2, 3));
    }
}

TEST(ShapeTest, FocusRectangleDotsVanishWhenDrawnTwice) {
    gdi_test::Canvas canvas(5, 4, RGB(200, 200, 200));
    const RECT r{0, 0, 5, 4};
    // The dots invert the border pixels whose x + y is even, turning 200 into 255 - 200 = 55.
    DrawFocusRect(canvas.dc(), &r);
    EXPECT_EQ(canvas.Picture(RGB(55, 55, 55)), "#.#.#\n"
                                               ".....\n"
                                               "#...#\n"
                                               ".#.#.\n");
    // Inverting the same pixels again gives 200 back, so a focus rectangle is erased by drawing it
    // with the same bounds.
    DrawFocusRect(canvas.dc(), &r);
    EXPECT_EQ(canvas.Picture(RGB(200, 200, 200)), "#####\n#####\n#####\n#####\n");
}

TEST(ShapeTest, FillRectTakesASystemColourIndexPlusOne) {
    gdi_test::Canvas canvas(2, 2);
    const RECT r{0, 0, 2, 2};
    // A small integer in place of the handle means a system colour index. The added 1 keeps index
    // 0 distinct from a null handle.
    ASSERT_TRUE(FillRect(canvas.dc(), &r, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1)));
    EXPECT_EQ(canvas.At(1, 1), GetSysColor(COLOR_BTNFACE));
    // This value is neither a live brush nor a system colour index plus one, so the fill is
    // refused.
    EXPECT_FALSE(FillRect(canvas.dc(), &r, reinterpret_cast<HBRUSH>(0x7777)));
    // The frame is one pixel wide, and a 2 x 2 rectangle has no interior, so all four pixels turn
    // black.
    EXPECT_TRUE(FrameRect(canvas.dc(), &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH))));
    EXPECT_EQ(canvas.Picture(kInk), "##\n##\n");
}

} // namespace
