// What a person sees and does through X: a window cut by its region and a colour-keyed
// layered window over another window show on the X server as the screen is composed; a
// window dragged by its caption through X moves; a pop-up menu shows on X and an item
// chosen there comes back to the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/gui/capture/capture.h"
#include "platform/gui/controls/controls_layer.h"
#include "platform/gui/dialogs/dialog_layer.h"
#include "platform/gui/dialogs/winuser_menus.h"
#include "platform/gui/display/display_mode.h"
#include "platform/gui/display/input_pump.h"
#include "platform/gui/display/tests/xvfb.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/input/input_layer.h"
#include "platform/gui/paint/paint_layer.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/tests/gui_fixture.h"
#include "platform/win32/synchapi.h"

namespace {

using platform::gui::display::DisplayMode;
using platform::gui::display::X11Display;

std::atomic<bool> g_moving{false};
std::atomic<bool> g_moved{false};

// Fills the client area with the colour in the user data, with a white ellipse.
LRESULT CALLBACK ColourProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ENTERSIZEMOVE)
        g_moving = true;
    if (message == WM_EXITSIZEMOVE)
        g_moved = true;
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        RECT client;
        GetClientRect(hwnd, &client);
        HBRUSH brush =
            CreateSolidBrush(static_cast<COLORREF>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)));
        FillRect(dc, &client, brush);
        DeleteObject(brush);
        Ellipse(dc, client.right / 4, client.bottom / 4, client.right * 3 / 4,
                client.bottom * 3 / 4);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND Coloured(COLORREF colour, DWORD style, DWORD exStyle, RECT r) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ColourProc;
    wc.lpszClassName = u"QxColoured";
    RegisterClassExW(&wc);
    HWND hwnd =
        CreateWindowExW(exStyle, u"QxColoured", u"Coloured", style, r.left, r.top, r.right - r.left,
                        r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
    return hwnd;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Runs the program's message loop (real time passing) until `done` or ten seconds.
template <typename Done>
bool LoopUntil(Done done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < end) {
        Pump();
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return done();
}

std::unique_ptr<platform::gui::gdi::Surface> Crop(const platform::gui::gdi::Surface& from,
                                                  const RECT& r) {
    auto out =
        std::make_unique<platform::gui::gdi::Surface>(r.right - r.left, r.bottom - r.top, 32);
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x)
            out->Set(x - r.left, y - r.top, from.Get(x, y) & 0xFFFFFF);
    return out;
}

class DisplayFidelityTest : public gui_test::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        if (!server_.Running())
            GTEST_SKIP() << "Xvfb is not installed";
        x_ = X11Display::Open(server_.Name());
        ASSERT_NE(x_, nullptr);
        mode_ = std::make_unique<DisplayMode>(windows_, *x_);
        g_moving = false;
        g_moved = false;
    }
    void TearDown() override {
        mode_.reset();
        GuiTest::TearDown();
    }

    platform::gui::paint::PaintLayer painting_{windows_};
    platform::gui::input::InputLayer input_{windows_};
    platform::gui::dialogs::DialogLayer dialogs_{windows_};
    platform::gui::controls::ControlsLayer controls_{windows_};
    display_test::Xvfb server_;
    std::unique_ptr<X11Display> x_;
    std::unique_ptr<DisplayMode> mode_;
};

TEST_F(DisplayFidelityTest, ARegionAndAColourKeyShowOnXAsTheScreenIsComposed) {
    RunBody(u"shapes.exe", [&] {
        HWND under = Coloured(RGB(0, 90, 160), WS_POPUP | WS_VISIBLE, 0, RECT{100, 100, 300, 250});
        HWND rounded = Coloured(RGB(200, 40, 40), WS_POPUP, 0, RECT{120, 120, 240, 200});
        SetWindowRgn(rounded, CreateRoundRectRgn(0, 0, 121, 81, 40, 40), FALSE);
        ShowWindow(rounded, SW_SHOWNOACTIVATE);
        // The colour key is the ellipse's fill: the window shows a ring of green around a
        // hole through which the windows beneath show.
        HWND keyed = Coloured(RGB(40, 160, 60), WS_POPUP, WS_EX_LAYERED, RECT{180, 160, 280, 240});
        SetLayeredWindowAttributes(keyed, RGB(255, 255, 255), 255, LWA_COLORKEY);
        ShowWindow(keyed, SW_SHOWNOACTIVATE);
        Pump();
        x_->Sync();
        const RECT area{100, 100, 300, 250};
        const auto onX = x_->GrabScreen(area);
        ASSERT_NE(onX, nullptr);
        const auto composed = Crop(*platform::gui::capture::CaptureScreen(), area);
        const auto difference = platform::gui::capture::Compare(*onX, *composed, 0);
        EXPECT_TRUE(difference.sameSize);
        EXPECT_EQ(difference.differing, 0);
        // Through the keyed window's hole shows the red window beneath.
        EXPECT_EQ(platform::gui::gdi::ColorOf(onX->Get(215 - 100, 190 - 100) & 0xFFFFFF),
                  RGB(200, 40, 40));
        // The rounded window's cut corner shows the window beneath.
        EXPECT_EQ(platform::gui::gdi::ColorOf(onX->Get(121 - 100, 121 - 100) & 0xFFFFFF),
                  RGB(0, 90, 160));
        for (HWND h : {keyed, rounded, under})
            DestroyWindow(h);
    });
}

TEST_F(DisplayFidelityTest, AWindowDraggedByItsCaptionThroughXMoves) {
    platform::gui::display::InputPump pump(*mode_, win32_);
    ASSERT_TRUE(pump.Running());
    RunBody(u"dragged.exe", [&] {
        HWND frame = Coloured(RGB(90, 90, 200), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                              RECT{100, 100, 400, 300});
        Pump();
        const auto id = reinterpret_cast<ULONG_PTR>(frame);
        // The person: presses on the caption, waits until the move has begun, moves, lets go.
        std::thread person([&] {
            x_->SendPointer(id, POINT{250, 110}, 0, false);
            x_->SendPointer(id, POINT{250, 110}, 1, true);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!g_moving && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            for (int i = 1; i <= 3; ++i) {
                x_->SendPointer(id, POINT{250 + 20 * i, 110 + 10 * i}, 0, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            x_->SendPointer(id, POINT{310, 140}, 1, false);
        });
        const bool moved = LoopUntil([] { return g_moved.load(); });
        person.join();
        EXPECT_TRUE(moved) << "the move loop ended with the release";
        RECT r{};
        GetWindowRect(frame, &r);
        EXPECT_EQ(r.left, 160);
        EXPECT_EQ(r.top, 130);
        x_->Sync();
        // The X window moved with it and still shows what the machine shows.
        const auto onX = x_->GrabScreen(r);
        const auto composed = Crop(*platform::gui::capture::CaptureScreen(), r);
        EXPECT_EQ(platform::gui::capture::Compare(*onX, *composed, 0).differing, 0);
        DestroyWindow(frame);
    });
}

TEST_F(DisplayFidelityTest, APopupMenuShowsOnXAndAnItemIsChosenThere) {
    platform::gui::display::InputPump pump(*mode_, win32_);
    ASSERT_TRUE(pump.Running());
    RunBody(u"menu.exe", [&] {
        HWND owner = Coloured(RGB(220, 220, 220), WS_POPUP | WS_VISIBLE, 0, RECT{50, 50, 450, 350});
        Pump();
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, 101, u"&Open");
        AppendMenuW(menu, MF_STRING, 102, u"&Settings");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, 103, u"E&xit");
        std::atomic<bool> looked{false};
        std::unique_ptr<platform::gui::gdi::Surface> shown, drawn;
        HWND menuWindow = nullptr;
        std::thread person([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (std::chrono::steady_clock::now() < end &&
                   (menuWindow = FindWindowW(u"#32768", nullptr)) == nullptr)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            x_->Sync();
            shown = x_->Grab(reinterpret_cast<ULONG_PTR>(menuWindow));
            drawn = platform::gui::capture::CaptureWindow(menuWindow);
            looked = true;
            const POINT second{220, 200 + 3 + 17 + 8};
            const auto id = reinterpret_cast<ULONG_PTR>(menuWindow);
            x_->SendPointer(id, second, 0, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            x_->SendPointer(id, second, 1, true);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            x_->SendPointer(id, second, 1, false);
        });
        const UINT chosen =
            static_cast<UINT>(TrackPopupMenuEx(menu, TPM_RETURNCMD, 200, 200, owner, nullptr));
        person.join();
        EXPECT_EQ(chosen, 102u);
        ASSERT_TRUE(looked.load());
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(drawn, nullptr);
        // What X showed of the menu is the menu as the machine drew it.
        EXPECT_EQ(platform::gui::capture::Compare(*shown, *drawn, 0).differing, 0);
        EXPECT_EQ(platform::gui::gdi::ColorOf(shown->Get(10, 3 + 8) & 0xFFFFFF),
                  GetSysColor(COLOR_MENU));
        DestroyMenu(menu);
        DestroyWindow(owner);
    });
}

} // namespace
