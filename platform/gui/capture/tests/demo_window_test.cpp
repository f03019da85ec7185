// A small program of nested windows, painted and captured: its look against a reference
// image, and what a click, a drag and a timer do to it, played as a person would.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gui/capture/capture.h"
#include "platform/gui/capture/input_script.h"
#include "platform/gui/input/input_layer.h"
#include "platform/gui/paint/paint_layer.h"
#include "platform/gui/tests/gui_fixture.h"
#include "platform/gui/text/text_api.h"

namespace {

using platform::gui::capture::InputScript;

// The demo's state, kept by its window procedures.
struct Demo {
    HWND top = nullptr, button = nullptr, slider = nullptr, meter = nullptr;
    bool on = false;
    int knob = 10; // the slider's knob, client x
    int ticks = 0; // meter ticks counted by the timer
};
Demo g;

void FillColour(HDC dc, RECT r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(dc, &r, b);
    DeleteObject(b);
}

// A WM_PAINT answer: `draw(dc, client)` between BeginPaint and EndPaint.
template <class Draw>
LRESULT Paint(HWND hwnd, Draw draw) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client;
    GetClientRect(hwnd, &client);
    draw(dc, client);
    EndPaint(hwnd, &ps);
    return 0;
}

LRESULT ButtonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
        SetCapture(hwnd);
        return 0;
    case WM_LBUTTONUP: {
        ReleaseCapture();
        RECT client;
        GetClientRect(hwnd, &client);
        const POINT p{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        if (PtInRect(&client, p)) {
            g.on = !g.on;
            InvalidateRect(hwnd, nullptr, FALSE);
        }
        return 0;
    }
    case WM_PAINT:
        return Paint(hwnd, [](HDC dc, RECT client) {
            FillColour(dc, client, g.on ? RGB(0, 120, 180) : RGB(55, 68, 89));
            DrawEdge(dc, &client, g.on ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT);
            HFONT font = CreateFontW(-11, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0,
                                     NONANTIALIASED_QUALITY, 0, u"MS Shell Dlg 2");
            HGDIOBJ old = SelectObject(dc, font);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, RGB(250, 182, 107));
            DrawTextW(dc, g.on ? u"&On" : u"&Off", -1, &client,
                      DT_SINGLELINE | DT_CENTER | DT_VCENTER);
            SelectObject(dc, old);
            DeleteObject(font);
        });
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT SliderProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_LBUTTONDOWN:
        SetCapture(hwnd);
        [[fallthrough]];
    case WM_MOUSEMOVE:
        if (GetCapture() == hwnd) {
            g.knob = std::clamp(static_cast<int>(static_cast<SHORT>(LOWORD(lParam))), 4, 156);
            InvalidateRect(hwnd, nullptr, TRUE);
        }
        return 0;
    case WM_LBUTTONUP:
        ReleaseCapture();
        return 0;
    case WM_PAINT:
        return Paint(hwnd, [](HDC dc, RECT) {
            RECT groove{4, 9, 156, 13};
            DrawEdge(dc, &groove, EDGE_SUNKEN, BF_RECT);
            HBRUSH knob = CreateSolidBrush(RGB(200, 60, 40));
            HGDIOBJ old = SelectObject(dc, knob);
            Ellipse(dc, g.knob - 4, 3, g.knob + 5, 20);
            SelectObject(dc, old);
            DeleteObject(knob);
        });
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT MeterProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        ++g.ticks;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_PAINT:
        return Paint(hwnd, [](HDC dc, RECT client) {
            FillColour(dc, client, RGB(0, 0, 0));
            TRIVERTEX v[2] = {{0, 0, 0, 0xFF00, 0, 0},
                              {std::min(10 * g.ticks, 160), client.bottom, 0xFF00, 0, 0, 0}};
            GRADIENT_RECT mesh{0, 1};
            GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_H);
        });
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Register(LPCWSTR name, WNDPROC proc, int background) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = proc;
    wc.lpszClassName = name;
    wc.hbrBackground =
        background ? reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(background + 1)) : nullptr;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassExW(&wc);
}

void BuildDemo() {
    g = Demo{};
    Register(u"QxDemo", DefWindowProcW, COLOR_BTNFACE);
    Register(u"QxButton", ButtonProc, 0);
    Register(u"QxSlider", SliderProc, COLOR_WINDOW);
    Register(u"QxMeter", MeterProc, 0);
    g.top = CreateWindowExW(0, u"QxDemo", u"Quintara demo",
                            WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN, 20, 20, 200,
                            140, nullptr, nullptr, nullptr, nullptr);
    g.button = CreateWindowExW(0, u"QxButton", u"", WS_CHILD | WS_VISIBLE, 10, 10, 70, 24, g.top,
                               nullptr, nullptr, nullptr);
    g.slider = CreateWindowExW(WS_EX_CLIENTEDGE, u"QxSlider", u"", WS_CHILD | WS_VISIBLE, 10, 44,
                               164, 27, g.top, nullptr, nullptr, nullptr);
    g.meter = CreateWindowExW(0, u"QxMeter", u"", WS_CHILD | WS_VISIBLE, 10, 80, 160, 8, g.top,
                              nullptr, nullptr, nullptr);
    ShowWindow(g.top, SW_SHOW);
    SetActiveWindow(g.top);
    SetTimer(g.meter, 1, 100, nullptr);
}

COLORREF Pixel(HWND hwnd, int x, int y) {
    const auto capture = platform::gui::capture::CaptureWindow(hwnd);
    return platform::gui::gdi::ColorOf(capture->Get(x, y) & 0xFFFFFF);
}

class DemoWindowTest : public gui_test::GuiTest {
protected:
    platform::gui::paint::PaintLayer painting_{windows_};
    platform::gui::input::InputLayer input_{windows_};
};

TEST_F(DemoWindowTest, TheDemoLooksAsItsReferenceImage) {
    RunBody(u"demo.exe", [] {
        BuildDemo();
        InputScript(g.top).Settle();
        const auto capture = platform::gui::capture::CaptureWindow(g.top);
        ASSERT_NE(capture, nullptr);
        const std::string reference = std::string(QX_REFERENCE_DIR) + "/demo_window.png";
        if (std::getenv("QX_UPDATE_REFERENCES"))
            platform::gui::capture::SavePng(*capture, reference);
        std::string report;
        EXPECT_TRUE(platform::gui::capture::MatchesReference(*capture, reference, 8, 20, &report))
            << report;
    });
}

TEST_F(DemoWindowTest, AClickADragAndTheTimerChangeWhatIsShown) {
    RunBody(u"demo2.exe", [] {
        BuildDemo();
        InputScript script(g.top);
        script.Settle();
        const COLORREF off = Pixel(g.button, 5, 5);
        script.Click(POINT{20, 20});
        EXPECT_TRUE(g.on);
        EXPECT_EQ(Pixel(g.button, 5, 5), RGB(0, 120, 180));
        EXPECT_NE(off, RGB(0, 120, 180));
        // A press that leaves the button before it is released does not toggle it.
        InputScript(g.top).Drag(POINT{20, 20}, POINT{150, 120});
        EXPECT_TRUE(g.on);
        // Dragging the knob: the slider holds the capture, so the knob follows outside too.
        script.Drag(POINT{22, 56}, POINT{300, 56});
        EXPECT_EQ(g.knob, 156);
        EXPECT_EQ(Pixel(g.slider, 2 + 156, 2 + 11), RGB(200, 60, 40))
            << "the knob at its new place";
        // The meter's timer runs on the machine's clock.
        const int before = g.ticks;
        script.Wait(350);
        EXPECT_EQ(g.ticks - before, 3);
        EXPECT_NE(Pixel(g.meter, 10 * g.ticks - 2, 4), RGB(0, 0, 0));
        EXPECT_EQ(Pixel(g.meter, 10 * g.ticks + 2, 4), RGB(0, 0, 0));
        // Typed keys reach the focus.
        SetFocus(g.button);
        script.Type(u"Ab");
        EXPECT_EQ(GetFocus(), g.button);
    });
}

} // namespace
