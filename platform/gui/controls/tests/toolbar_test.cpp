// Toolbars: buttons kept, laid out and asked for (indexes and record sizes checked), and
// what the notify window hears when a person clicks, drags off, checks, drops down and
// points at buttons.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/tests/controls_fixture.h"
#include "platform/gui/controls/tests/toolbar_fixture.h"

namespace {

using controls_test::ControlsTest;
using platform::gui::capture::InputScript;
using toolbar_test::Events;
using toolbar_test::MakeToolbar;
using toolbar_test::NotifyParent;

// The tests here look at a toolbar from two sides: what its messages return, and what its notify
// window logs while scripted input runs over it. Buttons are found by asking the bar for an item's
// rectangle and aiming at its centre, so the input follows the real layout. The log and the
// answers are shared through the toolbar fixture. Creating the parent resets them, so answers are
// set after that and the log is cleared once the window has settled. A failed rectangle request
// leaves zeros here, which would aim at the bar's top left corner.
RECT ItemRect(HWND bar, int index) {
    RECT r{};
    SendMessageW(bar, TB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&r));
    return r;
}

// A first button from 0, 2 to 24, 24 gives 12, 13. The point is in the toolbar's client
// coordinates, which suits scripts created on the bar.
POINT Centre(const RECT& r) {
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

// The steps share one toolbar and lean on its state, so the hidden button is shown again and the
// record size put back before later steps need them.
TEST_F(ControlsTest, AToolbarKeepsItsButtonsAndLaysThemOut) {
    RunBody(u"toolbar.exe", [] {
        HWND parent = NotifyParent(400, 200);
        HWND bar = MakeToolbar(parent, TBSTYLE_FLAT);
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(SendMessageW(bar, TB_BUTTONCOUNT, 0, 0), 7);
        // The separator counts as an item, so command 105 is at index 5, not 4.
        EXPECT_EQ(SendMessageW(bar, TB_COMMANDTOINDEX, 105, 0), 5);
        EXPECT_EQ(SendMessageW(bar, TB_COMMANDTOINDEX, 999, 0), -1);

        // 16 x 15 images make 24 x 22 buttons; a separator is 8 wide; the row starts below
        // the divider line, and the toolbar spans its parent's top edge.
        const RECT first = ItemRect(bar, 0);
        EXPECT_EQ(first.left, 0);
        EXPECT_EQ(first.top, 2);
        EXPECT_EQ(first.right - first.left, 24);
        EXPECT_EQ(first.bottom - first.top, 22);
        EXPECT_EQ(ItemRect(bar, 3).left, 24 + 24 + 8);
        EXPECT_EQ(LOWORD(SendMessageW(bar, TB_GETBUTTONSIZE, 0, 0)), 24);
        RECT placed{}, client{};
        GetWindowRect(bar, &placed);
        GetClientRect(parent, &client);
        EXPECT_EQ(placed.right - placed.left, client.right);
        EXPECT_EQ(placed.bottom - placed.top, 2 + 22 + 2);

        // A hidden button takes no room.
        EXPECT_TRUE(SendMessageW(bar, TB_HIDEBUTTON, 102, TRUE));
        EXPECT_EQ(ItemRect(bar, 3).left, 24 + 8);
        RECT none{};
        EXPECT_FALSE(SendMessageW(bar, TB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&none)));
        SendMessageW(bar, TB_HIDEBUTTON, 102, FALSE);

        // States by command; unknown commands and indexes are refused.
        EXPECT_TRUE(SendMessageW(bar, TB_ENABLEBUTTON, 104, FALSE));
        EXPECT_FALSE(SendMessageW(bar, TB_ISBUTTONENABLED, 104, 0));
        // Enabled was the only state bit of 104, so 0 remains. That is a real state, unlike the -1
        // for an unknown command.
        EXPECT_EQ(SendMessageW(bar, TB_GETSTATE, 104, 0), 0);
        EXPECT_EQ(SendMessageW(bar, TB_GETSTATE, 999, 0), -1);
        EXPECT_FALSE(SendMessageW(bar, TB_CHECKBUTTON, 999, TRUE));
        // Seven buttons have the indexes 0 to 6, so 7 is the first one past the end.
        EXPECT_FALSE(SendMessageW(bar, TB_GETITEMRECT, 7, reinterpret_cast<LPARAM>(&none)));
        EXPECT_FALSE(SendMessageW(bar, TB_DELETEBUTTON, 7, 0));
        TBBUTTON read{};
        // As an unsigned WPARAM, -1 becomes a huge index, which must be refused like any other out
        // of range.
        EXPECT_FALSE(SendMessageW(bar, TB_GETBUTTON, static_cast<WPARAM>(-1),
                                  reinterpret_cast<LPARAM>(&read)));
        ASSERT_TRUE(SendMessageW(bar, TB_GETBUTTON, 3, reinterpret_cast<LPARAM>(&read)));
        EXPECT_EQ(read.idCommand, 103);
        EXPECT_EQ(read.fsStyle, BTNS_CHECKGROUP);

        // Button records of another size are not read; the image size is fixed once the
        // toolbar has images.
        SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON) - 8, 0);
        TBBUTTON extra{0, 200, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0};
        EXPECT_FALSE(SendMessageW(bar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&extra)));
        // Puts the true size back, or the button added further down would be refused too.
        SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
        EXPECT_FALSE(SendMessageW(bar, TB_SETBITMAPSIZE, 0, MAKELONG(20, 20)));

        // Button information: by command or index, with its text; a wrong record size fails.
        TBBUTTONINFOW info{};
        info.cbSize = sizeof info;
        info.dwMask = TBIF_TEXT | TBIF_STATE;
        info.pszText = const_cast<LPWSTR>(u"Open");
        EXPECT_TRUE(SendMessageW(bar, TB_SETBUTTONINFOW, 101, reinterpret_cast<LPARAM>(&info)));
        // Room for two characters and the closing zero, so "Open" comes back as "Op".
        WCHAR text[3] = {};
        info.dwMask = TBIF_TEXT | TBIF_BYINDEX;
        info.pszText = text;
        info.cchText = 3;
        // With TBIF_BYINDEX the 0 in wParam is an index instead of a command. The result is the
        // button's index, so 0 means success here and -1 means failure.
        EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONINFOW, 0, reinterpret_cast<LPARAM>(&info)), 0);
        EXPECT_EQ(std::u16string(text), u"Op") << "cut to the caller's buffer";
        info.cbSize = sizeof info - 4;
        EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONINFOW, 0, reinterpret_cast<LPARAM>(&info)), -1);

        // Strings: a list ended by two zeros.
        const LRESULT firstString =
            SendMessageW(bar, TB_ADDSTRINGW, 0, reinterpret_cast<LPARAM>(u"New\0Save\0"));
        EXPECT_EQ(firstString, 0);
        // The last field is the string index. 1 picks "Save", whose length of 4 is checked below.
        TBBUTTON named{0, 300, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 1};
        EXPECT_TRUE(SendMessageW(bar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&named)));
        EXPECT_EQ(SendMessageW(bar, TB_GETBUTTONTEXTW, 300, 0), 4);
        DestroyWindow(parent);
    });
}

// One click on the fixture's toolbar and what must follow from it. The heard lines are compared in
// full and in order, so an extra or missing notification fails the case. The state is the button's
// whole state byte, so a button left pressed fails as well. The drop answer matters only for the
// drop-down button.
struct ClickCase {
    const char* name;
    int command;
    bool dragOff;
    LRESULT dropAnswer;
    std::vector<std::string> heard;
    BYTE stateAfter;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const ClickCase& c, std::ostream* os) {
    *os << c.name;
}

class ToolbarClicks : public ControlsTest, public testing::WithParamInterface<ClickCase> {};

// Runs once for each ClickCase. It looks the command's button up by index, clicks it or drags off
// it, then compares the log and the state the button is left in.
TEST_P(ToolbarClicks, TheNotifyWindowHearsWhatTheClickDid) {
    const ClickCase c = GetParam();
    RunBody(u"toolbar.exe", [&c] {
        HWND parent = NotifyParent(400, 200);
        HWND bar = MakeToolbar(parent, 0);
        // Must follow NotifyParent, which sets the answer back to TBDDRET_DEFAULT.
        toolbar_test::DropAnswer() = c.dropAnswer;
        InputScript script(bar);
        script.Settle();
        Events().clear();
        const int index = static_cast<int>(SendMessageW(bar, TB_COMMANDTOINDEX, c.command, 0));
        const RECT r = ItemRect(bar, index);
        // A drag presses at the button's centre and lets go 40 pixels right of its edge at the
        // same height, so the release falls outside the pressed button.
        if (c.dragOff)
            script.Drag(Centre(r), POINT{r.right + 40, Centre(r).y}, 2);
        else
            script.Click(Centre(r));
        EXPECT_EQ(Events(), c.heard);
        EXPECT_EQ(SendMessageW(bar, TB_GETSTATE, c.command, 0), c.stateAfter);
        DestroyWindow(parent);
    });
}

constexpr BYTE kOn = TBSTATE_ENABLED;

// The two drop-down cases differ only in the answer: TBDDRET_DEFAULT ends the matter after the
// notification, while TBDDRET_TREATPRESSED lets the usual WM_COMMAND and NM_CLICK follow. Check
// buttons end with the checked bit added, and the disabled one is silent with state 0. The lambda
// turns the case name into the test name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Toolbar, ToolbarClicks,
    testing::Values(
        ClickCase{"Button", 101, false, 0, {"WM_COMMAND 101", "NM_CLICK 101"}, kOn},
        ClickCase{"DraggedOff", 101, true, 0, {}, kOn},
        ClickCase{
            "CheckTicks", 102, false, 0, {"WM_COMMAND 102", "NM_CLICK 102"}, kOn | TBSTATE_CHECKED},
        ClickCase{"GroupMemberChecks",
                  104,
                  false,
                  0,
                  {"WM_COMMAND 104", "NM_CLICK 104"},
                  kOn | TBSTATE_CHECKED},
        ClickCase{
            "DropDownHandled", 105, false, TBDDRET_DEFAULT, {"TBN_DROPDOWN 105 pressed"}, kOn},
        ClickCase{"DropDownTreatedAsPress",
                  105,
                  false,
                  TBDDRET_TREATPRESSED,
                  {"TBN_DROPDOWN 105 pressed", "WM_COMMAND 105", "NM_CLICK 105"},
                  kOn},
        ClickCase{"Disabled", 106, false, 0, {}, 0}),
    [](const testing::TestParamInfo<ClickCase>& info) { return std::string(info.param.name); });

TEST_F(ControlsTest, ACheckGroupKeepsOneButtonChecked) {
    RunBody(u"toolbar.exe", [] {
        HWND parent = NotifyParent(400, 200);
        HWND bar = MakeToolbar(parent, 0);
        InputScript script(bar);
        // The first click checks 103 and the second checks 104, which must release 103 because
        // they share a group.
        script.Click(Centre(ItemRect(bar, 3))).Click(Centre(ItemRect(bar, 4)));
        EXPECT_FALSE(SendMessageW(bar, TB_ISBUTTONCHECKED, 103, 0));
        EXPECT_TRUE(SendMessageW(bar, TB_ISBUTTONCHECKED, 104, 0));
        // Clicking the checked member again must not clear it, or the group would have none
        // checked.
        script.Click(Centre(ItemRect(bar, 4)));
        EXPECT_TRUE(SendMessageW(bar, TB_ISBUTTONCHECKED, 104, 0)) << "stays checked";
        // A plain check button toggles back.
        script.Click(Centre(ItemRect(bar, 1))).Click(Centre(ItemRect(bar, 1)));
        EXPECT_FALSE(SendMessageW(bar, TB_ISBUTTONCHECKED, 102, 0));
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, AFlatToolbarTracksTheHotButton) {
    RunBody(u"toolbar.exe", [] {
        HWND parent = NotifyParent(400, 200);
        HWND bar = MakeToolbar(parent, TBSTYLE_FLAT);
        InputScript script(bar);
        script.Settle();
        Events().clear();
        script.Move(Centre(ItemRect(bar, 0)));
        // The hot item is given as an index, while the notifications carry commands: index 0 here
        // is command 101 in the log. -1 means no hot button.
        EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), 0);
        script.Move(Centre(ItemRect(bar, 1)));
        // A disabled button is never hot, nor is the empty part of the toolbar; leaving the
        // toolbar clears the hot button.
        script.Move(Centre(ItemRect(bar, 6)));
        EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), -1);
        script.Move(Centre(ItemRect(bar, 5)));
        EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), 5);
        // Six buttons of 24 and a separator of 8 end at 152, so x 300 is on the bar but past its
        // buttons. The later point at y 80 is below the bar, which is 26 high.
        script.Move(POINT{300, 10});
        script.Move(Centre(ItemRect(bar, 0)));
        script.Move(POINT{300, 80});
        EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), -1);
        // One line for each of the seven moves. Going from 102 to the disabled 106 reads as
        // leaving, so the next move to 105 is an entry from 0 and not a change from 102.
        const std::vector<std::string> expected = {
            "TBN_HOTITEMCHANGE 0->101 entering", "TBN_HOTITEMCHANGE 101->102",
            "TBN_HOTITEMCHANGE 102->0 leaving",  "TBN_HOTITEMCHANGE 0->105 entering",
            "TBN_HOTITEMCHANGE 105->0 leaving",  "TBN_HOTITEMCHANGE 0->101 entering",
            "TBN_HOTITEMCHANGE 101->0 leaving",
        };
        EXPECT_EQ(Events(), expected);

        // The notify window can refuse a change.
        toolbar_test::RefuseHot() = true;
        // The pointer was outside the bar with nothing hot, so a refused change leaves the hot
        // item at -1.
        script.Move(Centre(ItemRect(bar, 0)));
        EXPECT_EQ(SendMessageW(bar, TB_GETHOTITEM, 0, 0), -1);
        toolbar_test::RefuseHot() = false;
        DestroyWindow(parent);
    });
}

} // namespace
