// Trackbars: the range and position messages, ticks, and what the parent hears when the
// thumb is dragged, the channel is pressed and keys move the thumb.
#include <gtest/gtest.h>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/tests/controls_fixture.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeControl;
using controls_test::MakeParent;
using platform::gui::capture::InputScript;

// The parent's WM_HSCROLL codes (with the position for the thumb codes) and WM_NOTIFY codes
// (but custom draw), taken as they arrive.
std::vector<std::pair<UINT, int>> heard;

LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HSCROLL)
        heard.emplace_back(LOWORD(wParam), static_cast<SHORT>(HIWORD(wParam)));
    else if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code != NM_CUSTOMDRAW)
        heard.emplace_back(reinterpret_cast<NMHDR*>(lParam)->code, -1);
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeTrackParent() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"QxTrackParent";
    RegisterClassExW(&wc);
    HWND parent =
        CreateWindowExW(0, u"QxTrackParent", u"Trackbar", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE,
                        10, 10, 320, 200, nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(parent);
    heard.clear();
    return parent;
}

std::vector<std::pair<UINT, int>> Heard(HWND) {
    return heard;
}

TEST_F(ControlsTest, TrackbarRangePositionAndTicks) {
    RunBody(u"trackbar.exe", [] {
        HWND parent = MakeParent();
        HWND bar = MakeControl(parent, TRACKBAR_CLASSW, u"", TBS_AUTOTICKS | TBS_ENABLESELRANGE,
                               RECT{10, 10, 230, 40}, 3);
        SendMessageW(bar, TBM_SETRANGE, TRUE, MAKELPARAM(-60, 12));
        EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMIN, 0, 0), -60);
        EXPECT_EQ(SendMessageW(bar, TBM_GETRANGEMAX, 0, 0), 12);
        SendMessageW(bar, TBM_SETPOS, TRUE, 40);
        EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 12) << "held to the range";
        SendMessageW(bar, TBM_SETPOS, TRUE, -6);
        EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), -6);
        EXPECT_EQ(SendMessageW(bar, TBM_GETPAGESIZE, 0, 0), 14) << "a fifth of the range";
        SendMessageW(bar, TBM_SETTICFREQ, 12, 0);
        EXPECT_EQ(SendMessageW(bar, TBM_GETNUMTICS, 0, 0), 2 + 5); // -48 ... 0 and both ends
        EXPECT_EQ(SendMessageW(bar, TBM_GETTIC, 0, 0), -48);
        EXPECT_EQ(SendMessageW(bar, TBM_GETTIC, 9, 0), -1);
        RECT channel{}, thumb{};
        SendMessageW(bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
        SendMessageW(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        EXPECT_LT(channel.left, thumb.left);
        EXPECT_GT(channel.right, thumb.right);
        // The thumb's centre sits at the position's share of the channel.
        const int centre = (thumb.left + thumb.right) / 2;
        const int span = channel.right - channel.left - (thumb.right - thumb.left);
        EXPECT_NEAR(centre, channel.left + (thumb.right - thumb.left) / 2 + span * 54 / 72, 1);
        SendMessageW(bar, TBM_SETSEL, TRUE, MAKELPARAM(-20, 0));
        EXPECT_EQ(SendMessageW(bar, TBM_GETSELSTART, 0, 0), -20);
        EXPECT_EQ(SendMessageW(bar, TBM_GETSELEND, 0, 0), 0);
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, TheChannelOfAVerticalTrackbarIsReportedAsIfHorizontal) {
    struct Case {
        const char* what;
        DWORD style;
        RECT place;      // in the parent
        RECT reported;   // TBM_GETCHANNELRECT
        RECT thumbAtMin; // TBM_GETTHUMBRECT, in client coordinates as they are
    };
    const Case cases[] = {
        {"horizontal", 0, {10, 10, 230, 40}, {8, 10, 212, 14}, {8, 2, 19, 22}},
        {"horizontal, selection range",
         TBS_ENABLESELRANGE,
         {10, 10, 230, 40},
         {8, 5, 212, 19},
         {8, 2, 19, 22}},
        {"vertical", TBS_VERT, {10, 10, 50, 210}, {8, 10, 192, 14}, {2, 8, 22, 19}},
        {"vertical, ticks both sides, selection range",
         TBS_VERT | TBS_BOTH | TBS_ENABLESELRANGE,
         {10, 10, 50, 210},
         {8, 9, 192, 23},
         {6, 8, 26, 19}},
        {"vertical, narrow",
         TBS_VERT | TBS_ENABLESELRANGE,
         {10, 10, 30, 210},
         {8, 5, 192, 11},
         {2, 8, 14, 15}},
    };
    RunBody(u"trackchannel.exe", [&] {
        HWND parent = MakeParent();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            HWND bar = MakeControl(parent, TRACKBAR_CLASSW, u"", c.style, c.place, 3);
            RECT channel{}, thumb{};
            SendMessageW(bar, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
            SendMessageW(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
            EXPECT_EQ(channel.left, c.reported.left);
            EXPECT_EQ(channel.top, c.reported.top);
            EXPECT_EQ(channel.right, c.reported.right);
            EXPECT_EQ(channel.bottom, c.reported.bottom);
            EXPECT_EQ(thumb.left, c.thumbAtMin.left);
            EXPECT_EQ(thumb.top, c.thumbAtMin.top);
            EXPECT_EQ(thumb.right, c.thumbAtMin.right);
            EXPECT_EQ(thumb.bottom, c.thumbAtMin.bottom);
            // Either way the reported span runs along the axis: a click at its far end, less
            // half a thumb, is the maximum as a fader's click-to-position computes it.
            SendMessageW(bar, TBM_SETPOS, TRUE, 100);
            SendMessageW(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
            const bool vertical = (c.style & TBS_VERT) != 0;
            const int thumbEnd = vertical ? thumb.bottom : thumb.right;
            EXPECT_EQ(thumbEnd, channel.right);
            DestroyWindow(bar);
        }
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, DraggingTheThumbTracksThenEnds) {
    RunBody(u"trackdrag.exe", [] {
        HWND parent = MakeTrackParent();
        HWND bar = MakeControl(parent, TRACKBAR_CLASSW, u"", 0, RECT{10, 10, 230, 40}, 3);
        InputScript script(parent);
        script.Settle();
        RECT thumb{};
        SendMessageW(bar, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
        const POINT grab{10 + (thumb.left + thumb.right) / 2, 10 + (thumb.top + thumb.bottom) / 2};
        heard.clear();
        script.Drag(grab, POINT{500, grab.y}, 3);
        const auto drag = Heard(parent);
        ASSERT_GE(drag.size(), 4u);
        for (std::size_t i = 0; i + 3 < drag.size(); ++i)
            EXPECT_EQ(drag[i].first, static_cast<UINT>(TB_THUMBTRACK)) << i;
        EXPECT_EQ(drag[drag.size() - 4].second, 100) << "dragged past the end: the maximum";
        EXPECT_EQ(drag[drag.size() - 3], (std::pair<UINT, int>{TB_THUMBPOSITION, 100}));
        EXPECT_EQ(drag[drag.size() - 2], (std::pair<UINT, int>{TB_ENDTRACK, 0}));
        EXPECT_EQ(drag.back(), (std::pair<UINT, int>{NM_RELEASEDCAPTURE, -1}));
        EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 100);

        // A press on the channel before the thumb pages down by a fifth; keys move by lines.
        heard.clear();
        script.Click(POINT{30, grab.y});
        EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 80);
        script.Key(VK_RIGHT).Key(VK_HOME);
        EXPECT_EQ(SendMessageW(bar, TBM_GETPOS, 0, 0), 0);
        EXPECT_EQ(Heard(parent), (std::vector<std::pair<UINT, int>>{{TB_PAGEUP, 0},
                                                                    {TB_ENDTRACK, 0},
                                                                    {NM_RELEASEDCAPTURE, -1},
                                                                    {TB_LINEDOWN, 0},
                                                                    {TB_ENDTRACK, 0},
                                                                    {TB_TOP, 0},
                                                                    {TB_ENDTRACK, 0}}));
        DestroyWindow(parent);
    });
}

} // namespace
