// GradientFill, AlphaBlend and TransparentBlt.
#include <gtest/gtest.h>

#include "platform/gui/gdi/tests/gdi_fixture.h"

namespace {

// Vertex channels are 16 bits wide, so the 8-bit value goes into the high byte: 250 becomes
// 0xFA00.
TRIVERTEX Vertex(LONG x, LONG y, COLORREF c, BYTE alpha = 0) {
    return TRIVERTEX{x,
                     y,
                     static_cast<COLOR16>(GetRValue(c) << 8),
                     static_cast<COLOR16>(GetGValue(c) << 8),
                     static_cast<COLOR16>(GetBValue(c) << 8),
                     static_cast<COLOR16>(alpha << 8)};
}

// Red grows by 250 / 10 = 25 per row, giving 125 in row 5 and 225 in row 9. The full 250 belongs
// to y = 10, just outside the rectangle.
TEST(GradientTest, VerticalRectanglesShadeRowByRow) {
    gdi_test::Canvas canvas(3, 10);
    TRIVERTEX v[2] = {Vertex(0, 0, RGB(0, 0, 0)), Vertex(3, 10, RGB(250, 0, 0))};
    GRADIENT_RECT mesh{0, 1};
    ASSERT_TRUE(GradientFill(canvas.dc(), v, 2, &mesh, 1, GRADIENT_FILL_RECT_V));
    EXPECT_EQ(canvas.At(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(canvas.At(2, 0), RGB(0, 0, 0));
    EXPECT_EQ(canvas.At(1, 5), RGB(125, 0, 0));
    EXPECT_EQ(canvas.At(1, 9), RGB(225, 0, 0));
}

TEST(GradientTest, HorizontalRectanglesStartAtTheLeftVertexWhicheverComesFirst) {
    gdi_test::Canvas canvas(4, 1);
    // The right-hand vertex is listed first. Shading must still run from x = 0, so blue is 200 * 2
    // / 4 = 100 at x = 2 and 150 at x = 3.
    TRIVERTEX v[2] = {Vertex(4, 1, RGB(0, 0, 200)), Vertex(0, 0, RGB(0, 0, 0))};
    GRADIENT_RECT mesh{0, 1};
    ASSERT_TRUE(GradientFill(canvas.dc(), v, 2, &mesh, 1, GRADIENT_FILL_RECT_H));
    EXPECT_EQ(canvas.At(0, 0), RGB(0, 0, 0));
    EXPECT_EQ(canvas.At(2, 0), RGB(0, 0, 100));
    EXPECT_EQ(canvas.At(3, 0), RGB(0, 0, 150));
}

TEST(GradientTest, TrianglesShadeBetweenTheirCorners) {
    gdi_test::Canvas canvas(40, 40);
    TRIVERTEX v[3] = {Vertex(0, 0, RGB(240, 0, 0)), Vertex(40, 0, RGB(0, 240, 0)),
                      Vertex(0, 40, RGB(0, 0, 240))};
    GRADIENT_TRIANGLE mesh{0, 1, 2};
    ASSERT_TRUE(GradientFill(canvas.dc(), v, 3, &mesh, 1, GRADIENT_FILL_TRIANGLE));
    const COLORREF corner = canvas.At(0, 0);
    // The bound is below 240 because the pixel may be sampled slightly inside the corner.
    EXPECT_GE(GetRValue(corner), 225);
    const COLORREF middle = canvas.At(13, 13); // near the centroid: an even mix
    // Each corner contributes a third at the centroid, and 240 / 3 = 80; the tolerance covers the
    // offset from the exact centre and rounding.
    EXPECT_NEAR(GetRValue(middle), 80, 12);
    EXPECT_NEAR(GetGValue(middle), 80, 12);
    EXPECT_NEAR(GetBValue(middle), 80, 12);
    EXPECT_EQ(canvas.At(39, 39), RGB(255, 255, 255)); // outside the triangle
}

TEST(GradientTest, MeshIndicesOutsideTheVerticesAreRefusedBeforeDrawing) {
    gdi_test::Canvas canvas(4, 4);
    TRIVERTEX v[2] = {Vertex(0, 0, RGB(0, 0, 0)), Vertex(4, 4, RGB(0, 0, 0))};
    // The first rectangle is valid and the second names vertex 7 of 2. A pixel still white
    // afterwards shows that the whole mesh is checked before the first rectangle is drawn.
    GRADIENT_RECT mesh[2] = {{0, 1}, {0, 7}};
    EXPECT_FALSE(GradientFill(canvas.dc(), v, 2, mesh, 2, GRADIENT_FILL_RECT_H));
    EXPECT_EQ(canvas.At(1, 1), RGB(255, 255, 255));
    // Only the valid rectangle is passed here, so the refusal comes from mode 3, which is none of
    // the three fill modes.
    EXPECT_FALSE(GradientFill(canvas.dc(), v, 2, mesh, 1, 3));
}

// A 32-bit DIB section holding one premultiplied pixel, selected into its own DC.
class PixelSource {
public:
    explicit PixelSource(DWORD argb) {
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 1, 1, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        // The pixel memory belongs to the section, so `bits` is usable only while the bitmap
        // exists.
        bitmap_ = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        *static_cast<DWORD*>(bits) = argb;
        dc_ = CreateCompatibleDC(nullptr);
        old_ = SelectObject(dc_, bitmap_);
    }
    ~PixelSource() {
        // The bitmap must leave the DC before it is deleted, since GDI does not delete a bitmap
        // that is still selected.
        SelectObject(dc_, old_);
        DeleteDC(dc_);
        DeleteObject(bitmap_);
    }
    HDC dc() const { return dc_; }

private:
    HBITMAP bitmap_;
    HDC dc_;
    HGDIOBJ old_;
};

TEST(AlphaBlendTest, ConstantAndPerPixelAlphaFollowTheBlendFormulas) {
    struct Case {
        const char* name;
        DWORD source; // 0xAARRGGBB, premultiplied
        BYTE constant;
        BYTE format;
        COLORREF expected; // over RGB(0, 0, 200)
    };
    // With constant 128, red is 255 * 128 / 255 = 128 and blue keeps 200 * 127 / 255, rounded to
    // 100. A premultiplied source is added as it stands, so 0x80 red stays 128. In the last case
    // alpha 16 leaves blue at 200 * 239 / 255 = 187.
    const Case cases[] = {
        {"constant half", 0x00FF0000, 128, 0, RGB(128, 0, 100)},
        {"constant opaque", 0x00FF0000, 255, 0, RGB(255, 0, 0)},
        {"constant zero leaves the destination", 0x00FF0000, 0, 0, RGB(0, 0, 200)},
        {"per-pixel half (premultiplied)", 0x80800000, 255, AC_SRC_ALPHA, RGB(128, 0, 100)},
        {"per-pixel opaque", 0xFF00FF00, 255, AC_SRC_ALPHA, RGB(0, 255, 0)},
        {"per-pixel transparent", 0x00000000, 255, AC_SRC_ALPHA, RGB(0, 0, 200)},
        {"per-pixel and constant", 0xFF00FF00, 128, AC_SRC_ALPHA, RGB(0, 128, 100)},
        {"unpremultiplied colour is held at 255", 0x10FF0000, 255, AC_SRC_ALPHA, RGB(255, 0, 187)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixelSource source(c.source);
        gdi_test::Canvas dest(2, 2, RGB(0, 0, 200));
        const BLENDFUNCTION blend{AC_SRC_OVER, 0, c.constant, c.format};
        // One source pixel is stretched over 2 x 2, so reading (1, 1) also shows that the far
        // corner was covered.
        ASSERT_TRUE(AlphaBlend(dest.dc(), 0, 0, 2, 2, source.dc(), 0, 0, 1, 1, blend));
        EXPECT_EQ(dest.At(1, 1), c.expected);
    }
}

TEST(AlphaBlendTest, BadArgumentsAreRefused) {
    PixelSource source(0xFF000000);
    gdi_test::Canvas dest(2, 2);
    const BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, 0};
    // The source rectangle is two pixels wide but the bitmap has only one.
    EXPECT_FALSE(AlphaBlend(dest.dc(), 0, 0, 2, 2, source.dc(), 0, 0, 2, 1, blend)); // outside
    EXPECT_FALSE(AlphaBlend(dest.dc(), 0, 0, -2, 2, source.dc(), 0, 0, 1, 1, blend));
    const BLENDFUNCTION badOp{1, 0, 255, 0};
    EXPECT_FALSE(AlphaBlend(dest.dc(), 0, 0, 2, 2, source.dc(), 0, 0, 1, 1, badOp));
    // The source is opaque black, so a refused call that had drawn anything would show against the
    // white.
    EXPECT_EQ(dest.At(0, 0), RGB(255, 255, 255));
}

TEST(TransparentBltTest, KeyPixelsStayTransparentWhenStretched) {
    gdi_test::Canvas source(2, 1, RGB(5, 0, 5));
    source.Set(1, 0, RGB(9, 9, 9));
    gdi_test::Canvas dest(4, 2, RGB(100, 100, 100));
    ASSERT_TRUE(TransparentBlt(dest.dc(), 0, 0, 4, 2, source.dc(), 0, 0, 2, 1, RGB(5, 0, 5)));
    // Each source pixel covers a 2 x 2 block: the key colour on the left leaves the destination,
    // and the right half is copied.
    EXPECT_EQ(dest.Picture(RGB(9, 9, 9)), "..##\n..##\n");
    // Starting at x = 1 with width 2 runs past the two-pixel source.
    EXPECT_FALSE(TransparentBlt(dest.dc(), 0, 0, 4, 2, source.dc(), 1, 0, 2, 1, 0));
}

} // namespace
