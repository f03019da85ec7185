// A window manager with the painting layer, for tests that paint windows and look at the
// pixels: solid-colour window procedures, a message pump and pixel readers.
#pragma once

#include <map>

#include "platform/gui/gdi/icons.h"
#include "platform/gui/paint/compose.h"
#include "platform/gui/paint/paint_layer.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/tests/gui_fixture.h"

namespace paint_test {

// Each window painted by SolidProc fills its client area with the colour kept in its user
// data, and records its messages.
inline LRESULT SolidProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    gui_test::Recorder::Instance().Add(
        gui_test::Received{hwnd, message, wParam, lParam, GetCurrentThreadId()});
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        HBRUSH brush =
            CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
        RECT client;
        GetClientRect(hwnd, &client);
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (message == WM_ERASEBKGND)
        return 1;
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

inline void RegisterSolidClass() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = SolidProc;
    wc.lpszClassName = u"QxSolid";
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    RegisterClassExW(&wc);
    wc.lpfnWndProc = gui_test::RecordingProc;
    wc.lpszClassName = u"QxPlain";
    RegisterClassExW(&wc);
}

inline HWND Solid(COLORREF colour, DWORD style, HWND parent, int x, int y, int cx, int cy,
                  DWORD exStyle = 0) {
    HWND hwnd = CreateWindowExW(exStyle, u"QxSolid", u"Solid", style, x, y, cx, cy, parent, nullptr,
                                nullptr, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
    return hwnd;
}

// Handles every message waiting, WM_PAINT included, until none is left.
inline void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&msg);
}

// A pixel of a window's capture, as a COLORREF.
inline COLORREF WindowPixel(HWND hwnd, int x, int y) {
    const auto copy = platform::gui::paint::CopyWindow(hwnd);
    return copy ? platform::gui::gdi::ColorOf(copy->Get(x, y) & 0xFFFFFF) : CLR_INVALID;
}

inline COLORREF ScreenPixel(int x, int y) {
    const auto screen = platform::gui::paint::ComposeScreen();
    return platform::gui::gdi::ColorOf(screen->Get(x, y) & 0xFFFFFF);
}

// A 16 x 16 icon: a square of `colour` with a transparent rim of 2 pixels.
inline HICON SquareIcon(COLORREF colour) {
    HBITMAP image = CreateBitmap(16, 16, 1, 32, nullptr);
    HBITMAP mask = CreateBitmap(16, 16, 1, 1, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, image);
    const RECT all{0, 0, 16, 16}, inner{2, 2, 14, 14};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &inner, brush);
    DeleteObject(brush);
    SelectObject(dc, mask);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    FillRect(dc, &inner, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectObject(dc, old);
    DeleteDC(dc);
    ICONINFO info{TRUE, 0, 0, mask, image};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(image);
    DeleteObject(mask);
    return icon;
}

class PaintTest : public gui_test::GuiTest {
protected:
    platform::gui::paint::PaintLayer painting_{windows_};
};

} // namespace paint_test
