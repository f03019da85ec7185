// Painting nested windows: update regions, WM_PAINT and its erase and frame steps, clipping
// of children and siblings, and repainting after windows move or hide.
#include <gtest/gtest.h>

#include "platform/gui/gdi/system_params.h"
#include "platform/gui/paint/tests/paint_fixture.h"

namespace {

using gui_test::Recorder;
using paint_test::PaintTest;
using paint_test::Pump;
using paint_test::Solid;
using paint_test::WindowPixel;

constexpr COLORREF kRed = RGB(200, 0, 0);
constexpr COLORREF kBlue = RGB(0, 0, 200);
constexpr COLORREF kGreen = RGB(0, 160, 0);

int Count(const std::vector<UINT>& messages, UINT message) {
    return static_cast<int>(std::count(messages.begin(), messages.end(), message));
}

TEST_F(PaintTest, NestedWindowsPaintWithTheirFrameAndClipping) {
    RunBody(u"nested.exe", [] {
        paint_test::RegisterSolidClass();
        HWND top = CreateWindowExW(0, u"QxPlain", u"Nested",
                                   WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 10,
                                   10, 200, 150, nullptr, nullptr, nullptr, nullptr);
        // A is created first and so lies above B; B clips its siblings.
        HWND a = Solid(kRed, WS_CHILD | WS_VISIBLE, top, 10, 10, 60, 40);
        HWND b = Solid(kBlue, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, top, 40, 30, 60, 40);
        ShowWindow(top, SW_SHOW);
        Pump();
        RECT client;
        GetClientRect(top, &client);
        EXPECT_EQ(client.right, 200 - 2 * 3);
        EXPECT_EQ(client.bottom, 150 - 2 * 3 - GetSystemMetrics(SM_CYCAPTION));
        const int cx = 3, cy = 3 + GetSystemMetrics(SM_CYCAPTION); // client origin in the window
        EXPECT_EQ(WindowPixel(top, cx + 5, cy + 5), GetSysColor(COLOR_BTNFACE))
            << "the class brush";
        EXPECT_EQ(WindowPixel(top, cx + 20, cy + 20), kRed);
        EXPECT_EQ(WindowPixel(top, cx + 50, cy + 35), kRed) << "A above B where they overlap";
        EXPECT_EQ(WindowPixel(top, cx + 90, cy + 60), kBlue);
        EXPECT_EQ(WindowPixel(top, 3, 19), GetSysColor(COLOR_INACTIVECAPTION))
            << "the caption starts inactive";
        EXPECT_EQ(WindowPixel(a, 1, 1), kRed);

        // Invalidating part of B repaints B alone, inside the area given.
        Recorder::Instance().Clear();
        RECT part{50, 0, 60, 10};
        InvalidateRect(b, &part, FALSE);
        RECT update{};
        EXPECT_TRUE(GetUpdateRect(b, &update, FALSE));
        EXPECT_TRUE(EqualRect(&update, &part));
        Pump();
        EXPECT_EQ(Count(Recorder::Instance().MessagesOf(b), WM_PAINT), 1);
        EXPECT_TRUE(Recorder::Instance().MessagesOf(a).empty());
        EXPECT_FALSE(GetUpdateRect(b, &update, FALSE));
    });
}

TEST_F(PaintTest, BeginPaintSendsTheFrameAndEraseStepsAndValidates) {
    RunBody(u"steps.exe", [] {
        paint_test::RegisterSolidClass();
        HWND top = CreateWindowExW(0, u"QxPlain", u"Steps", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                                   0, 0, 100, 80, nullptr, nullptr, nullptr, nullptr);
        Pump();
        Recorder::Instance().Clear();
        const RECT area{5, 5, 20, 15};
        InvalidateRect(top, &area, TRUE);
        RedrawWindow(top, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME);
        Pump();
        // The default WM_PAINT: frame, then background, once each.
        EXPECT_EQ(Recorder::Instance().MessagesOf(top),
                  (std::vector<UINT>{WM_PAINT, WM_NCPAINT, WM_ERASEBKGND}));
        Recorder::Instance().Clear();
        InvalidateRect(top, &area, FALSE);
        ValidateRect(top, nullptr);
        Pump();
        EXPECT_TRUE(Recorder::Instance().MessagesOf(top).empty())
            << "validated before it was painted";
        InvalidateRect(top, &area, FALSE);
        PAINTSTRUCT ps{};
        HDC dc = BeginPaint(top, &ps);
        ASSERT_NE(dc, nullptr);
        EXPECT_TRUE(EqualRect(&ps.rcPaint, &area));
        EXPECT_FALSE(ps.fErase);
        // The paint DC draws only inside the update region.
        HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
        RECT all{0, 0, 100, 80};
        FillRect(dc, &all, black);
        EndPaint(top, &ps);
        const int cy = 3 + GetSystemMetrics(SM_CYCAPTION);
        EXPECT_EQ(WindowPixel(top, 3 + 6, cy + 6), RGB(0, 0, 0));
        EXPECT_EQ(WindowPixel(top, 3 + 30, cy + 30), GetSysColor(COLOR_BTNFACE));
        UpdateWindow(top);
        EXPECT_FALSE(GetUpdateRect(top, nullptr, FALSE));
    });
}

TEST_F(PaintTest, WindowDcsClipChildrenOnlyWhenTheWindowSaysSo) {
    RunBody(u"clip.exe", [] {
        paint_test::RegisterSolidClass();
        for (const DWORD clip : {0ul, static_cast<unsigned long>(WS_CLIPCHILDREN)}) {
            SCOPED_TRACE(clip);
            HWND top = CreateWindowExW(0, u"QxPlain", u"", WS_POPUP | WS_VISIBLE | clip, 0, 0, 60,
                                       60, nullptr, nullptr, nullptr, nullptr);
            HWND child = Solid(kRed, WS_CHILD | WS_VISIBLE, top, 10, 10, 20, 20);
            Pump();
            HDC dc = GetDC(top);
            RECT all{0, 0, 60, 60};
            FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
            EXPECT_EQ(ReleaseDC(top, dc), 1);
            EXPECT_EQ(WindowPixel(child, 5, 5), clip ? kRed : RGB(0, 0, 0));
            EXPECT_EQ(WindowPixel(top, 5, 5), RGB(0, 0, 0));
            DestroyWindow(top);
        }
    });
}

TEST_F(PaintTest, HidingMovingAndDestroyingChildrenRepaintTheParentBeneath) {
    RunBody(u"move.exe", [] {
        paint_test::RegisterSolidClass();
        HWND top = Solid(kGreen, WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN, nullptr, 0, 0, 100, 100);
        HWND child = Solid(kRed, WS_CHILD | WS_VISIBLE, top, 10, 10, 20, 20);
        Pump();
        EXPECT_EQ(WindowPixel(top, 15, 15), kRed);
        ShowWindow(child, SW_HIDE);
        Pump();
        EXPECT_EQ(WindowPixel(top, 15, 15), kGreen) << "hidden: the parent painted its place";
        ShowWindow(child, SW_SHOW);
        Pump();
        MoveWindow(child, 50, 50, 20, 20, TRUE);
        Pump();
        EXPECT_EQ(WindowPixel(top, 15, 15), kGreen);
        EXPECT_EQ(WindowPixel(top, 55, 55), kRed);
        DestroyWindow(child);
        Pump();
        EXPECT_EQ(WindowPixel(top, 55, 55), kGreen);
    });
}

TEST_F(PaintTest, LockWindowUpdateHoldsDrawingBackUntilUnlocked) {
    RunBody(u"lock.exe", [] {
        paint_test::RegisterSolidClass();
        HWND top = Solid(kGreen, WS_POPUP | WS_VISIBLE, nullptr, 0, 0, 40, 40);
        Pump();
        ASSERT_TRUE(LockWindowUpdate(top));
        EXPECT_FALSE(LockWindowUpdate(top)) << "one window at a time";
        HDC dc = GetDC(top);
        RECT all{0, 0, 40, 40};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
        ReleaseDC(top, dc);
        EXPECT_EQ(WindowPixel(top, 5, 5), kGreen);
        SetWindowLongPtrW(top, GWLP_USERDATA, static_cast<LONG_PTR>(kBlue));
        LockWindowUpdate(nullptr);
        Pump();
        EXPECT_EQ(WindowPixel(top, 5, 5), kBlue) << "unlocking repaints";
    });
}

} // namespace
