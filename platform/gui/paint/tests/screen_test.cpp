// The composed screen: z-order of top-level windows, window regions, layered windows.
#include <gtest/gtest.h>

#include "platform/gui/gdi/system_params.h"
#include "platform/gui/paint/tests/paint_fixture.h"

namespace {

using paint_test::PaintTest;
using paint_test::Pump;
using paint_test::ScreenPixel;
using paint_test::Solid;

constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);

TEST_F(PaintTest, TheScreenShowsTopLevelWindowsInZOrder) {
    RunBody(u"zorder.exe", [] {
        paint_test::RegisterSolidClass();
        HWND first = Solid(kRed, WS_POPUP | WS_VISIBLE, nullptr, 10, 10, 50, 50);
        HWND second = Solid(kBlue, WS_POPUP | WS_VISIBLE, nullptr, 40, 40, 50, 50);
        Pump();
        EXPECT_EQ(ScreenPixel(5, 5), GetSysColor(COLOR_DESKTOP));
        EXPECT_EQ(ScreenPixel(20, 20), kRed);
        EXPECT_EQ(ScreenPixel(45, 45), kBlue) << "the newer window is on top";
        SetWindowPos(first, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        EXPECT_EQ(ScreenPixel(45, 45), kRed);
        ShowWindow(first, SW_HIDE);
        EXPECT_EQ(ScreenPixel(45, 45), kBlue);
        EXPECT_EQ(ScreenPixel(20, 20), GetSysColor(COLOR_DESKTOP));
        DestroyWindow(second);
        EXPECT_EQ(ScreenPixel(45, 45), GetSysColor(COLOR_DESKTOP));
    });
}

TEST_F(PaintTest, AWindowRegionCutsTheWindowOnTheScreen) {
    RunBody(u"region.exe", [] {
        paint_test::RegisterSolidClass();
        HWND top = Solid(kRed, WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 60, 60);
        Pump();
        HRGN round = CreateRoundRectRgn(3, 3, 57, 57, 20, 20);
        EXPECT_EQ(SetWindowRgn(top, round, TRUE), 1);
        Pump();
        EXPECT_EQ(ScreenPixel(1, 30), GetSysColor(COLOR_DESKTOP)) << "outside the region";
        EXPECT_EQ(ScreenPixel(4, 4), GetSysColor(COLOR_DESKTOP)) << "a rounded corner";
        EXPECT_EQ(ScreenPixel(30, 30), kRed);
        HRGN copy = CreateRectRgn(0, 0, 0, 0);
        EXPECT_EQ(GetWindowRgn(top, copy), COMPLEXREGION);
        EXPECT_TRUE(PtInRegion(copy, 30, 4));
        DeleteObject(copy);
        SetWindowRgn(top, nullptr, TRUE);
        EXPECT_EQ(ScreenPixel(1, 30), kRed);
    });
}

TEST_F(PaintTest, LayeredWindowsBlendAndDropTheirColourKey) {
    RunBody(u"layered.exe", [] {
        paint_test::RegisterSolidClass();
        HWND back = Solid(kBlue, WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 80, 80);
        HWND top = Solid(RGB(5, 0, 5), WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 80, 80, WS_EX_LAYERED);
        Pump();
        // Paint a red square in the middle of the key-coloured window.
        HDC dc = GetDC(top);
        HBRUSH red = CreateSolidBrush(kRed);
        RECT middle{20, 20, 60, 60};
        FillRect(dc, &middle, red);
        DeleteObject(red);
        ReleaseDC(top, dc);
        EXPECT_FALSE(SetLayeredWindowAttributes(back, 0, 0, LWA_ALPHA)) << "not a layered window";
        ASSERT_TRUE(SetLayeredWindowAttributes(top, RGB(5, 0, 5), 128, LWA_COLORKEY | LWA_ALPHA));
        EXPECT_EQ(ScreenPixel(5, 5), kBlue) << "the key colour is transparent";
        EXPECT_EQ(ScreenPixel(40, 40), RGB(100, 0, 100)) << "half of red over blue";
        COLORREF key = 0;
        BYTE alpha = 0;
        DWORD flags = 0;
        ASSERT_TRUE(GetLayeredWindowAttributes(top, &key, &alpha, &flags));
        EXPECT_EQ(key, RGB(5, 0, 5));
        EXPECT_EQ(alpha, 128);
        EXPECT_EQ(flags, static_cast<DWORD>(LWA_COLORKEY | LWA_ALPHA));
    });
}

} // namespace
