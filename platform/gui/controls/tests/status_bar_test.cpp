// Status bars: parts and texts, and the place along the parent's bottom edge kept when the
// parent is sized.
#include <gtest/gtest.h>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/tests/controls_fixture.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeParent;

// One bar is driven through its messages in sequence: text, then parts, then the parent's resize.
// The steps build on each other, because the texts and rectangles read later belong to the three
// parts set earlier, and refused calls in between must leave those parts as they were.
TEST_F(ControlsTest, AStatusBarKeepsItsPartsAndItsPlace) {
    RunBody(u"status.exe", [] {
        HWND parent = MakeParent(400, 300);
        HWND bar =
            CreateWindowExW(0, STATUSCLASSNAMEW, u"Ready", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP,
                            0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
        ASSERT_NE(bar, nullptr);
        WCHAR text[32];
        // The low word of the result is the text length. The message carries no buffer size, so
        // the array must be big enough for the whole text.
        EXPECT_EQ(LOWORD(SendMessageW(bar, SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(text))), 5);
        EXPECT_EQ(std::u16string_view(text), u"Ready");
        // These are right edges, not widths, and -1 runs the last part to the end of the bar.
        const int rights[] = {120, 240, -1};
        EXPECT_TRUE(SendMessageW(bar, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(rights)));
        // Zero parts is refused, and the three parts stay, as SB_GETPARTS confirms below.
        EXPECT_FALSE(SendMessageW(bar, SB_SETPARTS, 0, reinterpret_cast<LPARAM>(rights)));
        SendMessageW(bar, SB_SETTEXTW, 2, reinterpret_cast<LPARAM>(u"48 kHz"));
        EXPECT_EQ(LOWORD(SendMessageW(bar, SB_GETTEXTLENGTHW, 2, 0)), 6);
        // Valid parts are 0 to 2 here, so part 5 is refused.
        EXPECT_FALSE(SendMessageW(bar, SB_SETTEXTW, 5, reinterpret_cast<LPARAM>(u"x")));
        int read[3] = {};
        EXPECT_EQ(SendMessageW(bar, SB_GETPARTS, 3, reinterpret_cast<LPARAM>(read)), 3);
        EXPECT_EQ(read[1], 240);
        RECT part{};
        ASSERT_TRUE(SendMessageW(bar, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&part)));
        // Part 1 starts 2 pixels after part 0 ends: 120 + 2 = 122.
        EXPECT_EQ(part.left, 122);
        EXPECT_EQ(part.right, 240);

        // Sized with its parent: the parent passes WM_SIZE on, the bar finds its place.
        SetWindowPos(parent, nullptr, 0, 0, 500, 350, SWP_NOMOVE | SWP_NOZORDER);
        SendMessageW(bar, WM_SIZE, 0, 0);
        RECT client, placed;
        GetClientRect(parent, &client);
        GetWindowRect(bar, &placed);
        // GetWindowRect answers in screen coordinates. Passing the rectangle as two points
        // converts both corners to the parent's client area, where they can be compared.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&placed), 2);
        EXPECT_EQ(placed.bottom, client.bottom);
        EXPECT_EQ(placed.right, client.right);
        EXPECT_EQ(placed.left, 0);
        DestroyWindow(parent);
    });
}

} // namespace
