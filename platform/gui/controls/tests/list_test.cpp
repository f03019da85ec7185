// List boxes and drop-down combo boxes: the list messages over one table, selection by
// mouse and keys with their notifications, and programmatic changes that notify nobody.
#include <gtest/gtest.h>

#include "platform/gui/capture/capture.h"
#include "platform/gui/controls/tests/controls_fixture.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeControl;
using controls_test::MakeParent;
using controls_test::Notifications;
using platform::gui::capture::InputScript;
using Codes = std::vector<std::pair<int, int>>;

struct ListCall {
    UINT lb, cb; // the message in each control's numbering
    WPARAM wParam;
    const char16_t* text; // lParam, when a text
    LRESULT expected;
};

TEST_F(ControlsTest, ListMessagesAnswerAlikeInListBoxesAndComboBoxes) {
    const ListCall calls[] = {
        {LB_ADDSTRING, CB_ADDSTRING, 0, u"48 kHz", 0},
        {LB_ADDSTRING, CB_ADDSTRING, 0, u"192 kHz", 0}, // sorted: before "48 kHz"
        {LB_ADDSTRING, CB_ADDSTRING, 0, u"96 kHz", 2},
        {LB_INSERTSTRING, CB_INSERTSTRING, 1, u"44.1 kHz", 1},
        {LB_INSERTSTRING, CB_INSERTSTRING, 9, u"bad", LB_ERR},
        {LB_GETCOUNT, CB_GETCOUNT, 0, nullptr, 4},
        {LB_GETCURSEL, CB_GETCURSEL, 0, nullptr, LB_ERR},
        {LB_SETCURSEL, CB_SETCURSEL, 2, nullptr, 2},
        {LB_GETCURSEL, CB_GETCURSEL, 0, nullptr, 2},
        {LB_SETCURSEL, CB_SETCURSEL, 7, nullptr, LB_ERR},
        {LB_GETCURSEL, CB_GETCURSEL, 0, nullptr, LB_ERR},
        {LB_FINDSTRING, CB_FINDSTRING, static_cast<WPARAM>(-1), u"9", 3},
        {LB_FINDSTRING, CB_FINDSTRING, static_cast<WPARAM>(-1), u"4", 1},
        {LB_FINDSTRING, CB_FINDSTRING, 1, u"4", 2},
        {LB_FINDSTRINGEXACT, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"48 KHZ", 2},
        {LB_FINDSTRINGEXACT, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), u"48", LB_ERR},
        {LB_SELECTSTRING, CB_SELECTSTRING, static_cast<WPARAM>(-1), u"96", 3},
        {LB_GETCURSEL, CB_GETCURSEL, 0, nullptr, 3},
        {LB_GETTEXTLEN, CB_GETLBTEXTLEN, 1, nullptr, 8},
        {LB_GETTEXTLEN, CB_GETLBTEXTLEN, 4, nullptr, LB_ERR},
        {LB_SETITEMDATA, CB_SETITEMDATA, 1, reinterpret_cast<const char16_t*>(44100), TRUE},
        {LB_GETITEMDATA, CB_GETITEMDATA, 1, nullptr, 44100},
        {LB_DELETESTRING, CB_DELETESTRING, 0, nullptr, 3},
        {LB_GETCURSEL, CB_GETCURSEL, 0, nullptr, 2},
        {LB_GETITEMDATA, CB_GETITEMDATA, 0, nullptr, 44100},
        {LB_DELETESTRING, CB_DELETESTRING, 5, nullptr, LB_ERR},
        {LB_RESETCONTENT, CB_RESETCONTENT, 0, nullptr, 0},
        {LB_GETCOUNT, CB_GETCOUNT, 0, nullptr, 0},
    };
    RunBody(u"lists.exe", [&] {
        HWND parent = MakeParent();
        HWND list = MakeControl(parent, u"ListBox", u"", LBS_NOTIFY | LBS_SORT | WS_BORDER,
                                RECT{10, 10, 110, 110}, 1);
        HWND combo = MakeControl(parent, u"ComboBox", u"", CBS_DROPDOWNLIST | CBS_SORT,
                                 RECT{150, 10, 250, 110}, 2);
        gui_test::Recorder::Instance().Clear();
        for (const auto& c : calls) {
            const auto lParam = reinterpret_cast<LPARAM>(c.text);
            EXPECT_EQ(SendMessageW(list, c.lb, c.wParam, lParam), c.expected)
                << "list box message " << std::hex << c.lb;
            EXPECT_EQ(SendMessageW(combo, c.cb, c.wParam, lParam), c.expected)
                << "combo box message " << std::hex << c.cb;
        }
        WCHAR text[32];
        SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Line"));
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        EXPECT_EQ(SendMessageW(combo, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(text)), 4);
        EXPECT_EQ(std::u16string_view(text), u"Line");
        EXPECT_EQ(GetWindowTextW(combo, text, 32), 4) << "the field shows the choice";
        EXPECT_EQ(Notifications(parent), Codes{}) << "changes by messages notify nobody";
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, AListBoxNotifiesWhatAPersonSelects) {
    RunBody(u"listbox.exe", [] {
        HWND parent = MakeParent();
        HWND list =
            MakeControl(parent, u"ListBox", u"", LBS_NOTIFY | WS_BORDER, RECT{10, 10, 150, 150}, 5);
        for (const char16_t* s : {u"Input 1", u"Input 2", u"Input 3"})
            SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        const int h = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
        ASSERT_GT(h, 0);
        InputScript script(parent);
        script.Settle();
        gui_test::Recorder::Instance().Clear();
        // Client (1,1) is inside the border: item 1 is one item height down.
        script.Click(POINT{20, 10 + 1 + h + h / 2});
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 1);
        script.Wait(1000).Click(POINT{20, 10 + 1 + h + h / 2}); // the same item again: no change
        script.Key(VK_DOWN).Key(VK_DOWN); // the second press stays on the last
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 2);
        script.Wait(1000).DoubleClick(POINT{20, 10 + 1 + h / 2});
        EXPECT_EQ(Notifications(parent), (Codes{{5, LBN_SETFOCUS},
                                                {5, LBN_SELCHANGE},
                                                {5, LBN_SELCHANGE},
                                                {5, LBN_SELCHANGE},
                                                {5, LBN_DBLCLK}}));
        EXPECT_EQ(SendMessageW(list, LB_GETCURSEL, 0, 0), 0);
        DestroyWindow(parent);
    });
}

TEST_F(ControlsTest, ADropDownListDropsChoosesAndClosesWithItsNotifications) {
    RunBody(u"combo.exe", [] {
        HWND parent = MakeParent();
        HWND combo =
            MakeControl(parent, u"ComboBox", u"", CBS_DROPDOWNLIST, RECT{10, 10, 150, 200}, 9);
        for (const char16_t* s : {u"Stereo", u"Surround", u"Phono"})
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        SendMessageW(combo, CB_SETCURSEL, 0, 0);
        RECT field;
        GetClientRect(combo, &field);
        const int h = static_cast<int>(SendMessageW(combo, CB_GETITEMHEIGHT, 0, 0));
        EXPECT_EQ(field.bottom, h + 6) << "the field is one item tall";
        InputScript script(parent);
        script.Settle();
        gui_test::Recorder::Instance().Clear();

        // Click the field: the list drops below it; click the third item.
        script.Click(POINT{40, 15});
        EXPECT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
        RECT comboRect;
        GetWindowRect(combo, &comboRect);
        POINT third{40, comboRect.bottom + 1 + 2 * h + h / 2};
        ScreenToClient(parent, &third);
        script.Click(third);
        EXPECT_FALSE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
        // Dropped again and given up with a click outside: nothing chosen.
        script.Click(POINT{40, 15}).Click(POINT{300, 200});
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 2);
        // Keys on the closed field move the choice.
        script.Key(VK_UP);
        EXPECT_EQ(SendMessageW(combo, CB_GETCURSEL, 0, 0), 1);
        EXPECT_EQ(Notifications(parent), (Codes{{9, CBN_SETFOCUS},
                                                {9, CBN_DROPDOWN},
                                                {9, CBN_SELENDOK},
                                                {9, CBN_CLOSEUP},
                                                {9, CBN_SELCHANGE},
                                                {9, CBN_DROPDOWN},
                                                {9, CBN_SELENDCANCEL},
                                                {9, CBN_CLOSEUP},
                                                {9, CBN_SELCHANGE}}));
        DestroyWindow(parent);
    });
}

// A combo box subclassed as a skinned one would be: it answers its dropped list's colours.
WNDPROC g_comboProc = nullptr;
HWND g_askingList = nullptr;
HBRUSH g_listBrush = nullptr;

LRESULT CALLBACK ColouringComboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CTLCOLORLISTBOX) {
        g_askingList = reinterpret_cast<HWND>(lParam);
        auto dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(255, 255, 0));
        SetBkColor(dc, RGB(0, 0, 128));
        return reinterpret_cast<LRESULT>(g_listBrush);
    }
    return CallWindowProcW(g_comboProc, hwnd, message, wParam, lParam);
}

TEST_F(ControlsTest, TheDroppedListAsksTheComboBoxForItsColours) {
    RunBody(u"combocolour.exe", [] {
        HWND parent = MakeParent();
        HWND combo =
            MakeControl(parent, u"ComboBox", u"", CBS_DROPDOWNLIST, RECT{10, 10, 150, 200}, 9);
        for (const char16_t* s : {u"44.1 kHz", u"48 kHz"})
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
        g_listBrush = CreateSolidBrush(RGB(0, 0, 128));
        g_comboProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(combo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ColouringComboProc)));
        g_askingList = nullptr;
        InputScript script(parent);
        script.Settle();
        script.Click(POINT{40, 15});
        ASSERT_TRUE(SendMessageW(combo, CB_GETDROPPEDSTATE, 0, 0));
        script.Settle();
        ASSERT_NE(g_askingList, nullptr) << "the combo box heard WM_CTLCOLORLISTBOX";
        EXPECT_NE(g_askingList, combo) << "lParam is the dropped list";
        RECT list;
        GetWindowRect(g_askingList, &list);
        const auto screen = platform::gui::capture::CaptureScreen();
        // Below the last item the list shows only its background.
        const auto pixel = screen->Get(list.left + 3, list.bottom - 3) & 0xFFFFFF;
        EXPECT_EQ(platform::gui::gdi::ColorOf(pixel), RGB(0, 0, 128));
        // Without the subclass the parent's answer (here none: the default) colours it.
        SetWindowLongPtrW(combo, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_comboProc));
        script.Key(VK_ESCAPE).Click(POINT{40, 15}).Settle();
        const auto plain = platform::gui::capture::CaptureScreen();
        EXPECT_EQ(
            platform::gui::gdi::ColorOf(plain->Get(list.left + 3, list.bottom - 3) & 0xFFFFFF),
            GetSysColor(COLOR_WINDOW));
        DestroyWindow(parent);
        DeleteObject(g_listBrush);
    });
}

} // namespace
