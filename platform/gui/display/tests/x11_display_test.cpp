// The X11 display: windows shown on a private X server, their pixels read back, and a click
// sent through the server coming back as display events.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <X11/keysym.h>

#include "platform/gui/display/tests/xvfb.h"
#include "platform/gui/display/x11_display.h"
#include "platform/gui/display/x11_keys.h"

namespace {

using platform::gui::display::DisplayEvent;
using platform::gui::display::VirtualKeyOf;
using platform::gui::display::X11Display;
using platform::gui::gdi::Surface;

TEST(X11KeysTest, KeySymbolsMapToVirtualKeys) {
    const std::pair<unsigned long, UINT> cases[] = {
        {XK_a, 'A'},        {XK_Z, 'Z'},        {XK_7, '7'},      {XK_Return, 0x0D},
        {XK_Escape, 0x1B},  {XK_Tab, 0x09},     {XK_Left, 0x25},  {XK_Down, 0x28},
        {XK_F1, 0x70},      {XK_Shift_L, 0x10}, {XK_space, 0x20}, {XK_Delete, 0x2E},
        {XK_dead_acute, 0},
    };
    for (const auto& [keysym, vk] : cases)
        EXPECT_EQ(VirtualKeyOf(keysym), vk) << keysym;
}

class X11DisplayTest : public testing::Test {
protected:
    void SetUp() override {
        if (!server_.Running())
            GTEST_SKIP() << "Xvfb is not installed";
        display_ = X11Display::Open(server_.Name());
        ASSERT_NE(display_, nullptr);
    }

    display_test::Xvfb server_;
    std::unique_ptr<X11Display> display_;
};

TEST_F(X11DisplayTest, AShownWindowHoldsThePixelsPresented) {
    Surface pixels(64, 40, 32);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x)
            pixels.Set(x, y,
                       static_cast<platform::gui::gdi::Pixel>((x * 4) << 16 | (y * 6) << 8 | 0x80));
    ASSERT_TRUE(display_->Show(1, RECT{100, 50, 164, 90}, u"Quintara \u00e4"));
    display_->Present(1, pixels, RECT{0, 0, 64, 40});
    display_->Sync();
    const auto grabbed = display_->Grab(1);
    ASSERT_NE(grabbed, nullptr);
    ASSERT_EQ(grabbed->Width(), 64);
    ASSERT_EQ(grabbed->Height(), 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 64; ++x)
            ASSERT_EQ(grabbed->Get(x, y), pixels.Get(x, y)) << x << "," << y;
    EXPECT_EQ(display_->Grab(2), nullptr);
}

TEST_F(X11DisplayTest, AClickSentThroughTheServerComesBackAsButtonEvents) {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<DisplayEvent> events;
    display_->Start([&](const DisplayEvent& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
        arrived.notify_all();
    });
    ASSERT_TRUE(display_->Show(7, RECT{200, 100, 300, 180}, u"click"));
    display_->Sync();
    ASSERT_TRUE(display_->SendClick(7, POINT{10, 20}, 1));
    std::unique_lock<std::mutex> lock(mutex);
    // Waits for the X server's answer, not for time to pass.
    ASSERT_TRUE(
        arrived.wait_for(lock, std::chrono::seconds(20), [&] { return events.size() >= 2; }));
    EXPECT_EQ(events[0].kind, DisplayEvent::Kind::ButtonDown);
    EXPECT_EQ(events[0].window, 7u);
    EXPECT_EQ(events[0].button, 1);
    EXPECT_EQ(events[0].screen.x, 210);
    EXPECT_EQ(events[0].screen.y, 120);
    EXPECT_EQ(events[1].kind, DisplayEvent::Kind::ButtonUp);
    lock.unlock();
    display_->Stop();
}

} // namespace
