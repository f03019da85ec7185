// Rebars: bands in rows with their children placed in them, the height told to the notify
// window when it changes, the children's notifications passed on, records checked.
#include <gtest/gtest.h>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/tests/controls_fixture.h"
#include "platform/gui/controls/tests/toolbar_fixture.h"

namespace {

using controls_test::ControlsTest;
using platform::gui::capture::InputScript;
using toolbar_test::Events;

// Gives a child's place relative to whichever window is its parent now, so the same call follows a
// toolbar from its first parent into the rebar.
RECT ChildPlace(HWND child) {
    RECT r{};
    GetWindowRect(child, &r);
    // The rectangle is passed as two points, its top left and bottom right corners, so both are
    // moved from screen to client coordinates.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

TEST_F(ControlsTest, ARebarLaysItsBandsOutInRows) {
    RunBody(u"rebar.exe", [] {
        HWND parent = toolbar_test::NotifyParent(400, 200);
        // Created with no size at all: the rebar takes its width from the parent and its height
        // from its bands, which the checks below measure.
        HWND rebar = CreateWindowExW(0, REBARCLASSNAMEW, nullptr,
                                     WS_CHILD | WS_VISIBLE | RBS_VARHEIGHT | RBS_BANDBORDERS |
                                         RBS_AUTOSIZE | CCS_NODIVIDER,
                                     0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
        ASSERT_NE(rebar, nullptr);
        EXPECT_EQ(SendMessageW(rebar, RB_GETBARHEIGHT, 0, 0), 0);
        // CCS_NORESIZE and CCS_NOPARENTALIGN stop the toolbar from sizing and docking itself,
        // which would work against the place its band gives it.
        HWND bar = toolbar_test::MakeToolbar(parent, TBSTYLE_FLAT | CCS_NORESIZE |
                                                         CCS_NOPARENTALIGN | CCS_NODIVIDER);
        // Making the toolbar may have been heard too; only what the bands cause should count.
        Events().clear();

        REBARBANDINFOW band{};
        band.cbSize = sizeof band;
        // The mask says which members are valid; anything not named here is ignored by the
        // insertion.
        band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_ID;
        band.fStyle = 0;
        band.hwndChild = bar;
        band.cxMinChild = 100;
        band.cyMinChild = 22;
        band.wID = 7;
        // An index of -1 appends the band.
        ASSERT_TRUE(SendMessageW(rebar, RB_INSERTBANDW, static_cast<WPARAM>(-1),
                                 reinterpret_cast<LPARAM>(&band)));
        EXPECT_EQ(GetParent(bar), rebar) << "the band's child becomes the rebar's";
        // One row with a child at least 22 high and no row above or below it, so the bar's height
        // is just that.
        EXPECT_EQ(SendMessageW(rebar, RB_GETBARHEIGHT, 0, 0), 22);
        EXPECT_EQ(Events(), std::vector<std::string>{"RBN_HEIGHTCHANGE"});
        RECT client{}, placed{};
        GetClientRect(parent, &client);
        GetWindowRect(rebar, &placed);
        EXPECT_EQ(placed.right - placed.left, client.right) << "along the parent's top edge";
        EXPECT_EQ(placed.bottom - placed.top, 22);
        // One band: no gripper, the child fills it.
        EXPECT_EQ(ChildPlace(bar).left, 0);
        EXPECT_EQ(ChildPlace(bar).right, client.right);
        EXPECT_EQ(ChildPlace(bar).bottom - ChildPlace(bar).top, 22);

        // A second band on a new row: grippers appear, rows are parted by a border.
        HWND label = CreateWindowExW(0, u"Static", u"second", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10,
                                     rebar, nullptr, nullptr, nullptr);
        // The record is used again with its size still set. The text is new, so RBBIM_TEXT joins
        // the mask.
        band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_TEXT | RBBIM_ID;
        // RBBS_BREAK starts a new row and RBBS_CHILDEDGE puts an edge around the child, which adds
        // to the row's height.
        band.fStyle = RBBS_BREAK | RBBS_CHILDEDGE;
        band.hwndChild = label;
        band.lpText = const_cast<LPWSTR>(u"Band");
        band.cxMinChild = 50;
        band.cyMinChild = 26;
        band.wID = 8;
        // Index 5 lies past the end, so the band is appended; the lookup of id 8 below confirms
        // that it became band 1.
        ASSERT_TRUE(SendMessageW(rebar, RB_INSERTBANDW, 5, reinterpret_cast<LPARAM>(&band)));
        EXPECT_EQ(SendMessageW(rebar, RB_GETBANDCOUNT, 0, 0), 2);
        EXPECT_EQ(SendMessageW(rebar, RB_GETROWCOUNT, 0, 0), 2);
        // 22 for the first row, 2 for the border between the rows and 30 for the second: the
        // child's 26 plus 2 of edge above and 2 below.
        EXPECT_EQ(SendMessageW(rebar, RB_GETBARHEIGHT, 0, 0), 22 + 2 + 30);
        EXPECT_EQ(SendMessageW(rebar, RB_GETROWHEIGHT, 1, 0), 30);
        // With two bands the first one has a gripper as well, which moves its toolbar from 0 to
        // 10.
        EXPECT_EQ(ChildPlace(bar).left, 10);
        EXPECT_EQ(ChildPlace(label).top, 22 + 2 + 2) << "below the border, inside the edge";
        EXPECT_GT(ChildPlace(label).left, 10) << "after the gripper and the text";
        EXPECT_EQ(SendMessageW(rebar, RB_IDTOINDEX, 8, 0), 1);

        // Band records: read back within the caller's buffer; other sizes and indexes refused.
        WCHAR text[3] = {};
        REBARBANDINFOW read{};
        read.cbSize = sizeof read;
        read.fMask = RBBIM_TEXT | RBBIM_CHILD | RBBIM_CHILDSIZE;
        read.lpText = text;
        // The count includes the terminating null, so "Band" comes back as "Ba".
        read.cch = 3;
        ASSERT_TRUE(SendMessageW(rebar, RB_GETBANDINFOW, 1, reinterpret_cast<LPARAM>(&read)));
        EXPECT_EQ(std::u16string(text), u"Ba");
        EXPECT_EQ(read.hwndChild, label);
        EXPECT_EQ(read.cyMinChild, 26u);
        // A size that fits no known layout of the record has to be refused even though band 1
        // exists.
        read.cbSize = sizeof read - 2;
        EXPECT_FALSE(SendMessageW(rebar, RB_GETBANDINFOW, 1, reinterpret_cast<LPARAM>(&read)));
        read.cbSize = sizeof read;
        // There are bands 0 and 1 only, so index 2 is the first one out of range, here and in the
        // two checks after it.
        EXPECT_FALSE(SendMessageW(rebar, RB_GETBANDINFOW, 2, reinterpret_cast<LPARAM>(&read)));
        RECT r{};
        EXPECT_FALSE(SendMessageW(rebar, RB_GETRECT, 2, reinterpret_cast<LPARAM>(&r)));
        EXPECT_FALSE(SendMessageW(rebar, RB_DELETEBAND, 2, 0));

        // A click on the toolbar in the band: what it tells reaches the rebar's parent.
        Events().clear();
        RECT button{};
        SendMessageW(bar, TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&button));
        // The button's rectangle is in the toolbar's own coordinates, and so is the click, as the
        // script is bound to the toolbar.
        InputScript(bar).Click(POINT{(button.left + button.right) / 2, 10});
        // The toolbar's parent is now the rebar, so these entries appear only if the rebar passes
        // the notifications and the command on to its own parent.
        EXPECT_EQ(Events(), (std::vector<std::string>{"TBN_HOTITEMCHANGE 0->101 entering",
                                                      "WM_COMMAND 101", "NM_CLICK 101"}));

        // Deleting the second band gives the height back.
        Events().clear();
        EXPECT_TRUE(SendMessageW(rebar, RB_DELETEBAND, 1, 0));
        EXPECT_EQ(SendMessageW(rebar, RB_GETBARHEIGHT, 0, 0), 22);
        // The height falls from 54 back to 22, and the parent is told of it once.
        EXPECT_EQ(Events(), std::vector<std::string>{"RBN_HEIGHTCHANGE"});
        DestroyWindow(parent);
    });
}

} // namespace
