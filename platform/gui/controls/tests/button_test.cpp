// Buttons: what the parent hears for clicks, double clicks, drags and keys with and without
// BS_NOTIFY, check states of the automatic kinds, radio groups and the button messages.
#include <gtest/gtest.h>

#include "platform/gui/controls/tests/controls_fixture.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeControl;
using controls_test::MakeParent;
using controls_test::Notifications;
using platform::gui::capture::InputScript;
using Codes = std::vector<std::pair<int, int>>;

enum class Act { Click, DoubleClick, DragOut, Space, ClickTwice, ClickThrice };

struct ButtonCase {
    const char* what;
    DWORD style;
    Act act;
    Codes heard;
    UINT check; // BM_GETCHECK afterwards
};

TEST_F(ControlsTest, ButtonNotificationsFollowTheStyleAndTheGesture) {
    constexpr int id = 7;
    const ButtonCase cases[] = {
        {"a click", BS_PUSHBUTTON, Act::Click, {{id, BN_CLICKED}}, 0},
        {"a click with BS_NOTIFY: focus, press, release, click",
         BS_PUSHBUTTON | BS_NOTIFY,
         Act::Click,
         {{id, BN_SETFOCUS}, {id, BN_HILITE}, {id, BN_UNHILITE}, {id, BN_CLICKED}},
         0},
        {"a double click without BS_NOTIFY is two clicks",
         BS_PUSHBUTTON,
         Act::DoubleClick,
         {{id, BN_CLICKED}, {id, BN_CLICKED}},
         0},
        {"a double click with BS_NOTIFY",
         BS_PUSHBUTTON | BS_NOTIFY,
         Act::DoubleClick,
         {{id, BN_SETFOCUS},
          {id, BN_HILITE},
          {id, BN_UNHILITE},
          {id, BN_CLICKED},
          {id, BN_DOUBLECLICKED}},
         0},
        {"a radio button tells of double clicks by itself",
         BS_AUTORADIOBUTTON,
         Act::DoubleClick,
         {{id, BN_CLICKED}, {id, BN_DOUBLECLICKED}},
         BST_CHECKED},
        {"a press dragged off before release is no click",
         BS_PUSHBUTTON | BS_NOTIFY,
         Act::DragOut,
         {{id, BN_SETFOCUS}, {id, BN_HILITE}, {id, BN_UNHILITE}},
         0},
        {"Space on the focused button", BS_PUSHBUTTON, Act::Space, {{id, BN_CLICKED}}, 0},
        {"an automatic check box ticks itself",
         BS_AUTOCHECKBOX,
         Act::Click,
         {{id, BN_CLICKED}},
         BST_CHECKED},
        {"and clears itself on the next click",
         BS_AUTOCHECKBOX,
         Act::ClickTwice,
         {{id, BN_CLICKED}, {id, BN_CLICKED}},
         BST_UNCHECKED},
        {"a plain check box leaves its state to the program",
         BS_CHECKBOX,
         Act::Click,
         {{id, BN_CLICKED}},
         BST_UNCHECKED},
        {"an automatic three-state box goes checked, indeterminate, clear",
         BS_AUTO3STATE,
         Act::ClickTwice,
         {{id, BN_CLICKED}, {id, BN_CLICKED}},
         BST_INDETERMINATE},
        {"three clicks bring it back",
         BS_AUTO3STATE,
         Act::ClickThrice,
         {{id, BN_CLICKED}, {id, BN_CLICKED}, {id, BN_CLICKED}},
         BST_UNCHECKED},
        {"a disabled button hears nothing", BS_PUSHBUTTON | WS_DISABLED, Act::Click, {}, 0},
        {"a group box lets the click through", BS_GROUPBOX, Act::Click, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gui_test::Recorder::Instance().Clear();
        Codes heard;
        UINT check = 99;
        RunBody(u"buttons.exe", [&] {
            HWND parent = MakeParent();
            HWND button =
                MakeControl(parent, u"Button", u"Press", c.style, RECT{20, 20, 120, 44}, id);
            InputScript script(parent);
            script.Settle();
            gui_test::Recorder::Instance().Clear();
            const POINT in{60, 30}, out{250, 150};
            switch (c.act) {
            case Act::Click:
                script.Click(in);
                break;
            case Act::ClickTwice:
                script.Click(in).Wait(1000).Click(in);
                break;
            case Act::ClickThrice:
                script.Click(in).Wait(1000).Click(in).Wait(1000).Click(in);
                break;
            case Act::DoubleClick:
                script.DoubleClick(in);
                break;
            case Act::DragOut:
                script.Drag(in, out);
                break;
            case Act::Space:
                SetFocus(button);
                script.Key(VK_SPACE);
                break;
            }
            heard = Notifications(parent);
            check = static_cast<UINT>(SendMessageW(button, BM_GETCHECK, 0, 0));
            if ((c.style & BS_TYPEMASK) == BS_GROUPBOX) {
                bool parentClicked = false;
                for (const auto& e : gui_test::Recorder::Instance().Entries())
                    parentClicked =
                        parentClicked || (e.hwnd == parent && e.message == WM_LBUTTONDOWN);
                EXPECT_TRUE(parentClicked);
            }
            DestroyWindow(parent);
        });
        EXPECT_EQ(heard, c.heard);
        EXPECT_EQ(check, c.check);
    }
}

TEST_F(ControlsTest, AnAutomaticRadioButtonClearsTheOthersOfItsGroupOnly) {
    RunBody(u"radios.exe", [] {
        HWND parent = MakeParent();
        HWND r[4];
        for (int i = 0; i < 4; ++i)
            r[i] = MakeControl(parent, u"Button", u"Choice",
                               BS_AUTORADIOBUTTON | ((i == 0 || i == 3) ? WS_GROUP : 0),
                               RECT{20, 20 + 24 * i, 140, 40 + 24 * i}, 10 + i);
        SendMessageW(r[0], BM_SETCHECK, BST_CHECKED, 0);
        SendMessageW(r[3], BM_SETCHECK, BST_CHECKED, 0);
        InputScript script(parent);
        script.Settle();
        gui_test::Recorder::Instance().Clear();
        script.Click(POINT{40, 54});
        EXPECT_EQ(Notifications(parent), (Codes{{11, BN_CLICKED}}));
        const UINT expected[4] = {BST_UNCHECKED, BST_CHECKED, BST_UNCHECKED, BST_CHECKED};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(SendMessageW(r[i], BM_GETCHECK, 0, 0), static_cast<LRESULT>(expected[i]))
                << i;
        // The checked radio button is its group's tab stop.
        EXPECT_TRUE(GetWindowLongPtrW(r[1], GWL_STYLE) & WS_TABSTOP);
        EXPECT_FALSE(GetWindowLongPtrW(r[0], GWL_STYLE) & WS_TABSTOP);
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, ButtonMessagesSetStateStyleAndImage) {
    RunBody(u"buttonmsgs.exe", [] {
        HWND parent = MakeParent();
        HWND b = MakeControl(parent, u"Button", u"OK", BS_PUSHBUTTON | BS_NOTIFY,
                             RECT{10, 10, 90, 34}, 1);
        gui_test::Recorder::Instance().Clear();
        SendMessageW(b, BM_SETSTATE, TRUE, 0);
        EXPECT_EQ(SendMessageW(b, BM_GETSTATE, 0, 0) & BST_PUSHED, BST_PUSHED);
        SendMessageW(b, BM_SETSTATE, FALSE, 0);
        EXPECT_EQ(Notifications(parent), (Codes{{1, BN_HILITE}, {1, BN_UNHILITE}}));
        // A push button has no check.
        SendMessageW(b, BM_SETCHECK, BST_CHECKED, 0);
        EXPECT_EQ(SendMessageW(b, BM_GETCHECK, 0, 0), BST_UNCHECKED);
        SendMessageW(b, BM_SETSTYLE, BS_DEFPUSHBUTTON | BS_NOTIFY, TRUE);
        EXPECT_EQ(GetWindowLongPtrW(b, GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
        EXPECT_EQ(SendMessageW(b, WM_GETDLGCODE, 0, 0), DLGC_BUTTON | DLGC_DEFPUSHBUTTON);
        HBITMAP image = CreateBitmap(8, 8, 1, 32, nullptr);
        EXPECT_EQ(SendMessageW(b, BM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(image)), 0);
        EXPECT_EQ(SendMessageW(b, BM_GETIMAGE, IMAGE_BITMAP, 0), reinterpret_cast<LRESULT>(image));
        EXPECT_EQ(SendMessageW(b, BM_GETIMAGE, IMAGE_ICON, 0), 0);
        gui_test::Recorder::Instance().Clear();
        SendMessageW(b, BM_CLICK, 0, 0);
        EXPECT_EQ(Notifications(parent),
                  (Codes{{1, BN_HILITE}, {1, BN_UNHILITE}, {1, BN_CLICKED}}));
        DestroyWindow(parent);
        DeleteObject(image);
    });
}

} // namespace

namespace {

// A group box made before the buttons it frames lies above them; clicks still reach them, and
// the box's own empty inside leaves them to the parent.
TEST_F(ControlsTest, ControlsInsideAGroupBoxMadeBeforeThemGetTheirClicks) {
    RunBody(u"groupclick.exe", [] {
        HWND parent = MakeParent();
        MakeControl(parent, u"Button", u"Input", BS_GROUPBOX, RECT{10, 10, 210, 110}, 1);
        MakeControl(parent, u"Button", u"LINE", BS_AUTORADIOBUTTON | WS_GROUP,
                    RECT{20, 30, 120, 50}, 2);
        MakeControl(parent, u"Button", u"PHONO", BS_AUTORADIOBUTTON, RECT{20, 60, 120, 80}, 3);
        InputScript script(parent);
        script.Settle();
        gui_test::Recorder::Instance().Clear();
        script.Click(POINT{40, 70});
        EXPECT_EQ(Notifications(parent), (Codes{{3, BN_CLICKED}}));
        EXPECT_EQ(IsDlgButtonChecked(parent, 3), BST_CHECKED);
        gui_test::Recorder::Instance().Clear();
        script.Click(POINT{180, 90});
        bool parentClicked = false;
        for (const auto& e : gui_test::Recorder::Instance().Entries())
            parentClicked = parentClicked || (e.hwnd == parent && e.message == WM_LBUTTONDOWN);
        EXPECT_TRUE(parentClicked);
        DestroyWindow(parent);
    });
}

} // namespace
