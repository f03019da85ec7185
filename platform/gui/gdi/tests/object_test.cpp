// GDI objects and device contexts: handles, selection, deletion, saving and restoring.
#include <gtest/gtest.h>

#include "platform/gui/gdi/tests/gdi_fixture.h"

namespace {

// Exercises GDI handles and device contexts through the public API and judges them by return
// values, attributes and pixels read back. The cases move from the life of a handle, through
// selection into a DC, to the creation of bitmaps and the saved states and origins of a DC. One
// rule ties them together: an object that a DC holds, currently or in a saved state, cannot be
// deleted. The tests therefore keep what SelectObject returned and select it back before they
// delete their own object.
TEST(GdiObjectTest, ADeletedHandleIsRefusedEvenWhenItsSlotIsReused) {
    HBRUSH first = CreateSolidBrush(RGB(1, 2, 3));
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(DeleteObject(first));
    HBRUSH second = CreateSolidBrush(RGB(4, 5, 6));
    // The second brush may take the slot the first one freed, so the handle value itself has to
    // differ. If the two were equal, the checks on `first` below would reach the live brush.
    EXPECT_NE(first, second);
    LOGBRUSH lb{};
    // GetObjectW answers the number of bytes it wrote, so 0 means the stale handle was refused.
    EXPECT_EQ(GetObjectW(first, sizeof(lb), &lb), 0);
    EXPECT_FALSE(DeleteObject(first));
    EXPECT_EQ(GetObjectW(second, sizeof(lb), &lb), static_cast<int>(sizeof(lb)));
    EXPECT_EQ(lb.lbColor, RGB(4, 5, 6));
    EXPECT_TRUE(DeleteObject(second));
}

TEST(GdiObjectTest, AHandleOfAnotherKindIsRefused) {
    HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    EXPECT_EQ(GetObjectType(pen), static_cast<DWORD>(OBJ_PEN));
    // The pen is alive, so these two calls can fail only because its kind is wrong. The
    // DeleteObject at the end succeeds only if DeleteDC left the pen alone.
    EXPECT_FALSE(DeleteDC(reinterpret_cast<HDC>(pen)));
    EXPECT_EQ(SetTextColor(reinterpret_cast<HDC>(pen), 0), CLR_INVALID);
    EXPECT_TRUE(DeleteObject(pen));
}

TEST(GdiObjectTest, SelectedObjectsCannotBeDeletedUntilDeselected) {
    gdi_test::Canvas canvas(4, 4);
    EXPECT_FALSE(DeleteObject(canvas.bitmap()));
    HBRUSH brush = CreateSolidBrush(RGB(9, 9, 9));
    HGDIOBJ old = SelectObject(canvas.dc(), brush);
    EXPECT_EQ(old, GetStockObject(WHITE_BRUSH));
    EXPECT_FALSE(DeleteObject(brush));
    // A saved state keeps its objects too.
    const int saved = SaveDC(canvas.dc());
    // The brush is no longer current here, but the saved state still refers to it. It becomes free
    // only after RestoreDC has used up that state and the old brush has been selected once more.
    SelectObject(canvas.dc(), old);
    EXPECT_FALSE(DeleteObject(brush));
    EXPECT_TRUE(RestoreDC(canvas.dc(), saved));
    EXPECT_EQ(GetCurrentObject(canvas.dc(), OBJ_BRUSH), brush);
    SelectObject(canvas.dc(), old);
    EXPECT_TRUE(DeleteObject(brush));
}

TEST(GdiObjectTest, ABitmapIsSelectedIntoOneDcAtATime) {
    gdi_test::Canvas canvas(4, 4);
    HDC other = CreateCompatibleDC(nullptr);
    // The canvas already has this bitmap selected into its own DC, so the second DC gets nullptr
    // instead of a previous object.
    EXPECT_EQ(SelectObject(other, canvas.bitmap()), nullptr);
    EXPECT_TRUE(DeleteDC(other));
}

TEST(GdiObjectTest, StockObjectsOutliveDeleteObject) {
    HGDIOBJ black = GetStockObject(BLACK_BRUSH);
    // Deleting a stock object reports success but has no effect, which the read-back of its colour
    // confirms.
    EXPECT_TRUE(DeleteObject(black));
    LOGBRUSH lb{};
    ASSERT_EQ(GetObjectW(black, sizeof(lb), &lb), static_cast<int>(sizeof(lb)));
    EXPECT_EQ(lb.lbColor, RGB(0, 0, 0));
    // DC_PEN is the highest stock index, so the next one names no object.
    EXPECT_EQ(GetStockObject(DC_PEN + 1), nullptr);
}

TEST(GdiObjectTest, CompatibleBitmapsTakeTheFormatOfTheDc) {
    HDC memory = CreateCompatibleDC(nullptr);
    HDC screen = CreateDCW(u"DISPLAY", nullptr, nullptr, nullptr);
    ASSERT_NE(screen, nullptr);
    struct Case {
        const char* name;
        HDC dc;
        int width, height;
        BITMAP expected;
    };
    // The expected fields are type, width, height, bytes per row, planes, bits per pixel and data.
    // Rows are padded to 2 bytes: 10 monochrome pixels need 10 bits and so take 2 bytes, while 10
    // pixels of 32 bits take 40.
    const Case cases[] = {
        {"a fresh memory DC holds a monochrome bitmap",
         memory,
         10,
         3,
         {0, 10, 3, 2, 1, 1, nullptr}},
        {"the screen is 32-bit", screen, 10, 3, {0, 10, 3, 40, 1, 32, nullptr}},
        {"a zero size gives 1 x 1 monochrome", screen, 0, 7, {0, 1, 1, 2, 1, 1, nullptr}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HBITMAP bitmap = CreateCompatibleBitmap(c.dc, c.width, c.height);
        ASSERT_NE(bitmap, nullptr);
        BITMAP bm{};
        ASSERT_EQ(GetObjectW(bitmap, sizeof(bm), &bm), static_cast<int>(sizeof(bm)));
        EXPECT_EQ(bm.bmWidth, c.expected.bmWidth);
        EXPECT_EQ(bm.bmHeight, c.expected.bmHeight);
        EXPECT_EQ(bm.bmWidthBytes, c.expected.bmWidthBytes);
        EXPECT_EQ(bm.bmBitsPixel, c.expected.bmBitsPixel);
        EXPECT_TRUE(DeleteObject(bitmap));
    }
    EXPECT_TRUE(DeleteDC(memory));
    EXPECT_TRUE(DeleteDC(screen));
    EXPECT_EQ(CreateDCW(u"PRINTER", nullptr, nullptr, nullptr), nullptr);
}

TEST(GdiObjectTest, DibSectionsExposeTheirRowsInTheOrderTheHeaderGives) {
    // A positive height stores the bottom row first, a negative one the top row first.
    for (const LONG height : {3L, -3L}) {
        SCOPED_TRACE(height);
        BITMAPINFO info{};
        info.bmiHeader = {sizeof(BITMAPINFOHEADER), 2, height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        ASSERT_NE(dib, nullptr);
        ASSERT_NE(bits, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, dib);
        SetPixel(dc, 1, 0, RGB(0x11, 0x22, 0x33)); // top row
        const auto* pixels = static_cast<const DWORD*>(bits);
        // Rows are 2 pixels wide. With height 3 the top row is the third in memory, so pixel (1,
        // 0) has index 2 * 2 + 1 = 5; with height -3 it has index 1.
        const std::size_t topRowIndex = height > 0 ? 2 * 2 + 1 : 1;
        // A COLORREF keeps red in its low byte, but a 32-bit DIB pixel keeps blue there, so the
        // colour reads back as 0x00112233 and not 0x00332211.
        EXPECT_EQ(pixels[topRowIndex], 0x00112233u);
        DIBSECTION ds{};
        EXPECT_EQ(GetObjectW(dib, sizeof(ds), &ds), static_cast<int>(sizeof(ds)));
        EXPECT_EQ(ds.dsBm.bmBits, bits);
        // The header keeps the sign of the height, so a caller can still tell the row order.
        EXPECT_EQ(ds.dsBmih.biHeight, height);
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(dib);
    }
}

TEST(GdiObjectTest, BadBitmapRequestsAreRefused) {
    BITMAPINFO info{};
    // These dimensions would need 100000 * 100000 * 4 = 40,000,000,000 bytes, more than a 32-bit
    // size can count.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 100000, 100000, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    // A non-null start value makes the later check meaningful: the failed call itself has to clear
    // the pointer.
    void* bits = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(bits, nullptr);
    // The size is now harmless, which leaves the depth of 24 bits as the reason for the refusal.
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = 4;
    info.bmiHeader.biBitCount = 24;
    EXPECT_EQ(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    EXPECT_EQ(CreateBitmap(-4, 4, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(4, 4, 2, 32, nullptr), nullptr);
    BITMAP narrow{0, 20, 2, 2, 1, 1, nullptr};
    static const BYTE rows[4] = {};
    narrow.bmBits = const_cast<BYTE*>(rows);
    EXPECT_EQ(CreateBitmapIndirect(&narrow), nullptr); // 2 bytes cannot hold 20 pixels
}

TEST(GdiObjectTest, RestoreDcBringsBackAttributesAndCountsBackFromTheTop) {
    gdi_test::Canvas canvas(2, 2);
    HDC dc = canvas.dc();
    SetTextColor(dc, RGB(1, 0, 0));
    // SaveDC answers the depth of the stack after the push, and RestoreDC accepts that number as a
    // level.
    EXPECT_EQ(SaveDC(dc), 1);
    SetTextColor(dc, RGB(2, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    EXPECT_EQ(SaveDC(dc), 2);
    SetTextColor(dc, RGB(3, 0, 0));
    // A negative argument counts from the top, so -1 pops level 2 with its colour RGB(2, 0, 0) and
    // transparent mode.
    EXPECT_TRUE(RestoreDC(dc, -1));
    EXPECT_EQ(GetTextColor(dc), RGB(2, 0, 0));
    EXPECT_EQ(GetBkMode(dc), TRANSPARENT);
    // A positive argument names the level. Restoring level 1 also empties the stack, which is why
    // the same call fails afterwards.
    EXPECT_TRUE(RestoreDC(dc, 1));
    EXPECT_EQ(GetTextColor(dc), RGB(1, 0, 0));
    EXPECT_EQ(GetBkMode(dc), OPAQUE);
    EXPECT_FALSE(RestoreDC(dc, 1)); // nothing saved any more
    // The bitmap stays selected: drawing still reaches it.
    canvas.Set(0, 0, RGB(7, 7, 7));
    EXPECT_EQ(canvas.At(0, 0), RGB(7, 7, 7));
}

TEST(GdiObjectTest, ViewportAndWindowOriginsMoveDrawing) {
    gdi_test::Canvas canvas(8, 8);
    // A device coordinate is the logical one minus the window origin plus the viewport origin: x =
    // 1 - 1 + 3 = 3 and y = 1 - 0 + 2 = 3.
    SetViewportOrgEx(canvas.dc(), 3, 2, nullptr);
    SetWindowOrgEx(canvas.dc(), 1, 0, nullptr);
    canvas.Set(1, 1, RGB(200, 0, 0)); // device (3, 3)
    // Both origins go back to zero so that the canvas is read in device coordinates.
    SetViewportOrgEx(canvas.dc(), 0, 0, nullptr);
    SetWindowOrgEx(canvas.dc(), 0, 0, nullptr);
    EXPECT_EQ(canvas.At(3, 3), RGB(200, 0, 0));
    POINT p{5, 5};
    OffsetViewportOrgEx(canvas.dc(), 2, 0, nullptr);
    LPtoDP(canvas.dc(), &p, 1);
    EXPECT_EQ(p.x, 7);
    EXPECT_EQ(p.y, 5);
}

} // namespace
