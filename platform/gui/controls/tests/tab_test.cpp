// Tab controls: items, the display area, and a click that switches tabs only when the
// parent lets it.
#include <gtest/gtest.h>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/tests/controls_fixture.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeControl;
using platform::gui::capture::InputScript;

// The parent window records each notification code it hears and answers the one question that can
// stop a tab change. The test steers it through two namespace variables, since a window procedure
// has no other link to the test body: it clears the list and sets the veto, sends input, then
// compares the codes with the current selection. Clearing must come right before the input being
// judged, because creation and earlier steps may also notify.
std::vector<UINT> heard;
bool veto = false;

// Codes are stored in arrival order, so a test can check that TCN_SELCHANGING comes before
// TCN_SELCHANGE. TRUE in answer to TCN_SELCHANGING keeps the old tab. Other notifications are
// recorded and then go on to DefWindowProcW.
LRESULT CALLBACK ParentProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY) {
        const UINT code = reinterpret_cast<NMHDR*>(lParam)->code;
        heard.push_back(code);
        if (code == TCN_SELCHANGING)
            return veto ? TRUE : FALSE;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND MakeTabParent() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = u"QxTabParent";
    RegisterClassExW(&wc);
    HWND parent =
        CreateWindowExW(0, u"QxTabParent", u"Tabs", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 10, 10,
                        320, 240, nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(parent);
    return parent;
}

TEST_F(ControlsTest, ATabClickSwitchesUnlessTheParentRefuses) {
    RunBody(u"tabs.exe", [] {
        HWND parent = MakeTabParent();
        HWND tabs = MakeControl(parent, WC_TABCONTROLW, u"", 0, RECT{10, 10, 290, 190}, 4);
        const char16_t* names[] = {u"Mixer", u"Output", u"About"};
        for (int i = 0; i < 3; ++i) {
            TCITEMW item{};
            item.mask = TCIF_TEXT | TCIF_PARAM;
            item.pszText = const_cast<LPWSTR>(names[i]);
            // A different value for each tab shows that the right item is read back: tab 1 must
            // return 100 + 1 = 101.
            item.lParam = 100 + i;
            EXPECT_EQ(SendMessageW(tabs, TCM_INSERTITEMW, i, reinterpret_cast<LPARAM>(&item)), i);
        }
        EXPECT_EQ(SendMessageW(tabs, TCM_GETITEMCOUNT, 0, 0), 3);
        EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0);
        WCHAR text[16];
        TCITEMW read{};
        read.mask = TCIF_TEXT | TCIF_PARAM;
        read.pszText = text;
        // The caller supplies the buffer and its size in characters before asking. The text is
        // copied there, with room for the closing zero.
        read.cchTextMax = 16;
        ASSERT_TRUE(SendMessageW(tabs, TCM_GETITEMW, 1, reinterpret_cast<LPARAM>(&read)));
        EXPECT_EQ(std::u16string_view(text), u"Output");
        EXPECT_EQ(read.lParam, 101);
        // The control's own size, 290 - 10 by 190 - 10. With FALSE the message shrinks this
        // rectangle to the area left for the pages.
        RECT display{0, 0, 280, 180};
        SendMessageW(tabs, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&display));
        RECT second{};
        SendMessageW(tabs, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&second));
        EXPECT_GE(display.top, second.bottom) << "the pages sit below the row of tabs";
        TCHITTESTINFO hit{POINT{(second.left + second.right) / 2, (second.top + second.bottom) / 2},
                          0};
        EXPECT_EQ(SendMessageW(tabs, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 1);
        EXPECT_EQ(hit.flags, static_cast<UINT>(TCHT_ONITEMLABEL));

        InputScript script(parent);
        script.Settle();
        // The hit point is relative to the tab control, which sits at 10, 10 in the parent, while
        // the script takes parent coordinates.
        const POINT click{10 + hit.pt.x, 10 + hit.pt.y};
        heard.clear();
        veto = true;
        script.Click(click);
        EXPECT_EQ(heard, (std::vector<UINT>{TCN_SELCHANGING}));
        EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 0) << "refused: the tab stays";
        heard.clear();
        veto = false;
        // The wait separates this click from the refused one, so the two are not taken as a double
        // click.
        script.Wait(1000).Click(click);
        EXPECT_EQ(heard, (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
        EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 1);
        heard.clear();
        // The key moves the selection from tab 1 to tab 2 and sends the same two notifications as
        // a click. The list is compared only after TCM_SETCURSEL, so one check covers both.
        script.Key(VK_RIGHT);
        EXPECT_EQ(SendMessageW(tabs, TCM_GETCURSEL, 0, 0), 2);
        // The program's own choice tells nobody.
        EXPECT_EQ(SendMessageW(tabs, TCM_SETCURSEL, 0, 0), 2);
        EXPECT_EQ(heard, (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
        DestroyWindow(parent);
    });
}

} // namespace
