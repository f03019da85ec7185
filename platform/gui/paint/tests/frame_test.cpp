// The default frame: client areas for each frame style, hit testing, activation colours.
#include <gtest/gtest.h>

#include "platform/gui/gdi/system_params.h"
#include "platform/gui/paint/tests/paint_fixture.h"

namespace {

using paint_test::PaintTest;
using paint_test::Pump;
using paint_test::WindowPixel;

TEST_F(PaintTest, TheClientAreaIsWhatTheFrameLeaves) {
    RunBody(u"frames.exe", [] {
        paint_test::RegisterSolidClass();
        const int caption = GetSystemMetrics(SM_CYCAPTION);
        struct Case {
            const char* name;
            DWORD style;
            DWORD exStyle;
            RECT client; // in the window's coordinates, for a 100 x 80 window
        };
        const Case cases[] = {
            {"popup", WS_POPUP, 0, {0, 0, 100, 80}},
            {"border", WS_POPUP | WS_BORDER, 0, {1, 1, 99, 79}},
            {"dialog frame", WS_POPUP | WS_DLGFRAME, 0, {3, 3, 97, 77}},
            {"caption", WS_OVERLAPPED | WS_CAPTION, 0, {3, 3 + caption, 97, 77}},
            {"sizing frame", WS_OVERLAPPEDWINDOW, 0, {4, 4 + caption, 96, 76}},
            {"client edge", WS_POPUP, WS_EX_CLIENTEDGE, {2, 2, 98, 78}},
            {"modal frame and edge",
             WS_POPUP,
             WS_EX_DLGMODALFRAME | WS_EX_STATICEDGE,
             {4, 4, 96, 76}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            HWND hwnd = CreateWindowExW(c.exStyle, u"QxPlain", u"F", c.style, 20, 30, 100, 80,
                                        nullptr, nullptr, nullptr, nullptr);
            POINT origin{0, 0};
            ClientToScreen(hwnd, &origin);
            RECT client;
            GetClientRect(hwnd, &client);
            EXPECT_EQ(origin.x - 20, c.client.left);
            EXPECT_EQ(origin.y - 30, c.client.top);
            EXPECT_EQ(client.right, c.client.right - c.client.left);
            EXPECT_EQ(client.bottom, c.client.bottom - c.client.top);
            DestroyWindow(hwnd);
        }
    });
}

TEST_F(PaintTest, HitTestingNamesThePartsOfTheFrame) {
    RunBody(u"hit.exe", [] {
        paint_test::RegisterSolidClass();
        HWND sizing = CreateWindowExW(0, u"QxPlain", u"S", WS_OVERLAPPEDWINDOW, 100, 100, 200, 150,
                                      nullptr, nullptr, nullptr, nullptr);
        HWND dialog = CreateWindowExW(0, u"QxPlain", u"D", WS_POPUP | WS_CAPTION | WS_SYSMENU, 400,
                                      100, 200, 150, nullptr, nullptr, nullptr, nullptr);
        struct Case {
            const char* name;
            HWND hwnd;
            POINT screen;
            LRESULT hit;
        };
        const Case cases[] = {
            {"client", sizing, {200, 200}, HTCLIENT},
            {"caption", sizing, {200, 110}, HTCAPTION},
            {"close button", sizing, {100 + 200 - 4 - 8, 110}, HTCLOSE},
            {"maximize button", sizing, {100 + 200 - 4 - 2 - 16 - 8, 110}, HTMAXBUTTON},
            {"minimize button", sizing, {100 + 200 - 4 - 2 - 32 - 8, 110}, HTMINBUTTON},
            {"system menu icon", sizing, {108, 110}, HTSYSMENU},
            {"left sizing edge", sizing, {101, 200}, HTLEFT},
            {"bottom-right corner", sizing, {298, 248}, HTBOTTOMRIGHT},
            {"outside", sizing, {50, 50}, HTNOWHERE},
            {"fixed border", dialog, {401, 200}, HTBORDER},
            {"no maximize box", dialog, {400 + 200 - 3 - 2 - 16 - 8, 110}, HTCAPTION},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(SendMessageW(c.hwnd, WM_NCHITTEST, 0, MAKELPARAM(c.screen.x, c.screen.y)),
                      c.hit);
        }
    });
}

TEST_F(PaintTest, ActivationRepaintsTheCaptionInTheActiveColours) {
    RunBody(u"active.exe", [] {
        paint_test::RegisterSolidClass();
        HWND top = CreateWindowExW(0, u"QxPlain", u"", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0,
                                   0, 120, 80, nullptr, nullptr, nullptr, nullptr);
        Pump();
        EXPECT_EQ(WindowPixel(top, 3, 10), GetSysColor(COLOR_INACTIVECAPTION));
        SendMessageW(top, WM_NCACTIVATE, TRUE, 0);
        EXPECT_EQ(WindowPixel(top, 3, 10), GetSysColor(COLOR_ACTIVECAPTION));
        EXPECT_EQ(WindowPixel(top, 0, 40), GetSysColor(COLOR_3DLIGHT)) << "the raised outer frame";
    });
}

TEST_F(PaintTest, WindowIconsAreKeptPerWindowAndDrawnInTheCaption) {
    RunBody(u"icons.exe", [] {
        HICON classIcon = paint_test::SquareIcon(RGB(0, 0, 255));
        HICON big = paint_test::SquareIcon(RGB(0, 255, 0));
        HICON small = paint_test::SquareIcon(RGB(255, 0, 0));
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"QxIconic";
        wc.hIcon = classIcon;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        RegisterClassExW(&wc);
        HWND top = CreateWindowExW(0, u"QxIconic", u"Icons", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                   200, 100, nullptr, nullptr, nullptr, nullptr);
        Pump();
        // The icon's middle in the caption: 2 pixels in from the frame, 1 down.
        const int border = GetSystemMetrics(SM_CXFRAME);
        const int x = border + 2 + 8, y = border + 1 + 8;
        auto icon = [&](WPARAM kind) {
            return reinterpret_cast<HICON>(SendMessageW(top, WM_GETICON, kind, 0));
        };
        EXPECT_EQ(icon(ICON_SMALL), nullptr) << "none set: the class's is not the window's";
        EXPECT_EQ(icon(ICON_BIG), nullptr);
        EXPECT_EQ(icon(ICON_SMALL2), classIcon);
        EXPECT_EQ(WindowPixel(top, x, y), RGB(0, 0, 255)) << "the class icon by default";

        EXPECT_EQ(SendMessageW(top, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big)), 0);
        Pump();
        EXPECT_EQ(WindowPixel(top, x, y), RGB(0, 255, 0)) << "the big icon without a small one";
        EXPECT_EQ(SendMessageW(top, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small)), 0);
        Pump();
        EXPECT_EQ(WindowPixel(top, x, y), RGB(255, 0, 0)) << "the small icon first";
        EXPECT_EQ(icon(ICON_SMALL), small);
        EXPECT_EQ(icon(ICON_BIG), big);
        EXPECT_EQ(icon(ICON_SMALL2), small);
        // Setting answers the icon it replaces; a null icon takes the kind away again.
        EXPECT_EQ(SendMessageW(top, WM_SETICON, ICON_SMALL, 0), reinterpret_cast<LRESULT>(small));
        EXPECT_EQ(SendMessageW(top, WM_SETICON, ICON_BIG, 0), reinterpret_cast<LRESULT>(big));
        Pump();
        EXPECT_EQ(WindowPixel(top, x, y), RGB(0, 0, 255));
        EXPECT_EQ(SendMessageW(top, WM_SETICON, 7, reinterpret_cast<LPARAM>(small)), 0)
            << "an unknown kind is refused";
        EXPECT_EQ(icon(ICON_SMALL), nullptr);
        DestroyWindow(top);
        for (HICON i : {classIcon, big, small})
            DestroyIcon(i);
    });
}

} // namespace
