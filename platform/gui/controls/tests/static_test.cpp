// Statics: clicks reach the parent only with SS_NOTIFY, icons and bitmaps by resource and by
// message, and the colours the parent chooses.
#include <gtest/gtest.h>

#include "platform/gui/controls/tests/controls_fixture.h"
#include "platform/gui/gdi/icons.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeControl;
using controls_test::MakeParent;
using controls_test::Notifications;
using platform::gui::capture::InputScript;
using Codes = std::vector<std::pair<int, int>>;

// Two tests build statics under a fresh parent and check them from outside, one with scripted
// pointer input and one with image messages. In the click test the input passes through the window
// procedures into the shared recorder, and Notifications picks out what the parent was told. That
// recorder has to be cleared before each click that is judged, or older entries would join the
// comparison.
TEST_F(ControlsTest, OnlyANotifyingStaticTakesClicks) {
    RunBody(u"statics.exe", [] {
        HWND parent = MakeParent();
        MakeControl(parent, u"Static", u"Plain", SS_LEFT, RECT{10, 10, 110, 30}, 1);
        MakeControl(parent, u"Static", u"Link", SS_LEFT | SS_NOTIFY, RECT{10, 40, 110, 60}, 2);
        InputScript script(parent);
        script.Settle();
        // Drops what window creation and settling recorded, so the checks below see this one
        // click.
        gui_test::Recorder::Instance().Clear();
        script.Click(POINT{20, 20});
        EXPECT_EQ(Notifications(parent), Codes{});
        bool parentClicked = false;
        for (const auto& e : gui_test::Recorder::Instance().Entries())
            parentClicked = parentClicked || (e.hwnd == parent && e.message == WM_LBUTTONDOWN);
        EXPECT_TRUE(parentClicked) << "the plain static lets the click through";
        gui_test::Recorder::Instance().Clear();
        // The one second wait keeps the single click from pairing with the double click. The
        // double click reports STN_CLICKED for its first press and STN_DBLCLK for its second,
        // which makes three entries in all.
        script.Click(POINT{20, 50}).Wait(1000).DoubleClick(POINT{20, 50});
        EXPECT_EQ(Notifications(parent),
                  (Codes{{2, STN_CLICKED}, {2, STN_CLICKED}, {2, STN_DBLCLK}}));
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, StaticImagesComeFromResourcesAndMessages) {
    RunDialogs([] {
        HWND parent = MakeParent();
        // The resource number goes in the text as 0xFFFF and the number, as templates give it.
        const char16_t byNumber[] = {0xFFFF, 128, 0};
        // The 5 by 5 size differs from the 32 by 32 expected later, so that check can only pass if
        // setting the icon resized the static.
        HWND icon = CreateWindowExW(0, u"Static", byNumber, WS_CHILD | WS_VISIBLE | SS_ICON, 10, 10,
                                    5, 5, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(icon, nullptr);
        // No icon 128 in the test program: the static stays empty and keeps its size.
        EXPECT_EQ(SendMessageW(icon, STM_GETICON, 0, 0), 0);
        HICON system = LoadIconW(nullptr, IDI_WARNING);
        // STM_SETICON returns the icon it replaces, which is 0 here because nothing was loaded.
        EXPECT_EQ(SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(system), 0), 0);
        EXPECT_EQ(SendMessageW(icon, STM_GETICON, 0, 0), reinterpret_cast<LRESULT>(system));
        RECT r;
        GetClientRect(icon, &r);
        EXPECT_EQ(r.right, 32) << "the static takes the icon's size";
        EXPECT_EQ(r.bottom, 32);
        HWND centred = MakeControl(parent, u"Static", u"", SS_BITMAP | SS_CENTERIMAGE,
                                   RECT{60, 10, 160, 60}, 3);
        HBITMAP bitmap = CreateBitmap(8, 8, 1, 32, nullptr);
        SendMessageW(centred, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
        EXPECT_EQ(SendMessageW(centred, STM_GETIMAGE, IMAGE_BITMAP, 0),
                  reinterpret_cast<LRESULT>(bitmap));
        GetClientRect(centred, &r);
        EXPECT_EQ(r.right, 100) << "a centred image leaves the size alone";
        DestroyWindow(parent);
        // The static does not own a bitmap given by STM_SETIMAGE, so the test deletes it, and does
        // so after the window that shows it is gone.
        DeleteObject(bitmap);
    });
}

} // namespace
