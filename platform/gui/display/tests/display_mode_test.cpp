// The display mode on a machine: a window shown on a private X server looks as its headless
// capture, and a click sent through the X server reaches the window's procedure.
#include <gtest/gtest.h>

#include "platform/gui/capture/capture.h"
#include "platform/gui/capture/input_script.h"
#include "platform/gui/display/display_mode.h"
#include "platform/gui/display/tests/xvfb.h"
#include "platform/gui/input/input_layer.h"
#include "platform/gui/paint/paint_layer.h"
#include "platform/gui/tests/gui_fixture.h"

namespace {

using gui_test::Recorder;

LRESULT PaintedProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    gui_test::RecordingProc(hwnd, message, 0, 0);
    if (message == WM_LBUTTONDOWN)
        Recorder::Instance().Add(gui_test::Received{hwnd, WM_USER + 7, wParam, lParam, 0});
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH brush = CreateSolidBrush(RGB(0, 120, 180));
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        Ellipse(dc, 20, 10, 80, 50);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

class DisplayModeTest : public gui_test::GuiTest {
protected:
    platform::gui::paint::PaintLayer painting_{windows_};
    platform::gui::input::InputLayer input_{windows_};
    display_test::Xvfb server_;
};

TEST_F(DisplayModeTest, AWindowOnTheXServerLooksAsItsCaptureAndTakesAClick) {
    if (!server_.Running())
        GTEST_SKIP() << "Xvfb is not installed";
    auto x = platform::gui::display::X11Display::Open(server_.Name());
    ASSERT_NE(x, nullptr);
    platform::gui::display::DisplayMode mode(windows_, *x);
    RunBody(u"shown.exe", [&] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = PaintedProc;
        wc.lpszClassName = u"QxShown";
        RegisterClassExW(&wc);
        HWND hwnd =
            CreateWindowExW(0, u"QxShown", u"Shown on X", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU,
                            60, 40, 160, 100, nullptr, nullptr, nullptr, nullptr);
        ShowWindow(hwnd, SW_SHOW);
        platform::gui::capture::InputScript script(hwnd);
        script.Settle();
        x->Sync();
        const auto onX = x->Grab(reinterpret_cast<ULONG_PTR>(hwnd));
        const auto headless = platform::gui::capture::CaptureWindow(hwnd);
        ASSERT_NE(onX, nullptr);
        const auto difference = platform::gui::capture::Compare(*onX, *headless, 0);
        EXPECT_TRUE(difference.sameSize);
        EXPECT_EQ(difference.differing, 0);

        POINT client{0, 0};
        ClientToScreen(hwnd, &client);
        const POINT inWindow{client.x - 60 + 30, client.y - 40 + 25};
        Recorder::Instance().Clear();
        ASSERT_TRUE(x->SendClick(reinterpret_cast<ULONG_PTR>(hwnd), inWindow, 1));
        // The press and the release come back through the X server.
        int played = 0;
        while (played < 2 && mode.WaitForInput(std::chrono::seconds(20)))
            played += mode.PlayPending();
        script.Settle();
        bool clicked = false;
        for (const auto& e : Recorder::Instance().Entries())
            if (e.hwnd == hwnd && e.message == WM_USER + 7) {
                clicked = true;
                EXPECT_EQ(LOWORD(e.lParam), 30);
                EXPECT_EQ(HIWORD(e.lParam), 25);
            }
        EXPECT_TRUE(clicked);
        DestroyWindow(hwnd);
    });
}

} // namespace
