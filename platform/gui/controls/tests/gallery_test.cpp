// Every standard control in its default look, enabled and disabled, captured and compared
// with the gallery's reference image (docs/controls_gallery.png shows the same picture).
#include <gtest/gtest.h>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/richedit.h"
#include "platform/gui/controls/tests/controls_fixture.h"
#include "platform/gui/text/text_api.h"

namespace {

using controls_test::ControlsTest;
using controls_test::MakeControl;
using platform::gui::capture::InputScript;

struct Item {
    LPCWSTR cls;
    LPCWSTR text;
    DWORD style;
    int width, height;
    UINT check;
};

TEST_F(ControlsTest, TheStandardControlsGalleryLooksAsItsReference) {
    RunBody(u"gallery.exe", [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"QxGallery";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_3DFACE + 1));
        RegisterClassExW(&wc);
        HWND page = CreateWindowExW(0, u"QxGallery", u"Standard controls",
                                    WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0, 440, 345,
                                    nullptr, nullptr, nullptr, nullptr);
        HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                 DEFAULT_QUALITY, 0, u"MS Shell Dlg");
        const Item items[] = {
            {u"Button", u"Push", BS_PUSHBUTTON, 75, 23, 0},
            {u"Button", u"Default", BS_DEFPUSHBUTTON, 75, 23, 0},
            {u"Button", u"Check box", BS_AUTOCHECKBOX, 90, 17, 1},
            {u"Button", u"Three-state", BS_AUTO3STATE, 90, 17, 2},
            {u"Button", u"Radio", BS_AUTORADIOBUTTON, 90, 17, 1},
            {u"Button", u"Push-like", BS_AUTOCHECKBOX | BS_PUSHLIKE, 75, 23, 1},
            {u"Button", u"Group box", BS_GROUPBOX, 90, 40, 0},
            {u"Static", u"Left text that wraps onto a second line", SS_LEFT, 90, 40, 0},
            {u"Static", u"Centred", SS_CENTER | SS_SUNKEN, 90, 17, 0},
            {u"Static", u"", SS_ETCHEDFRAME, 90, 17, 0},
            {u"Static", u"", SS_GRAYRECT, 40, 12, 0},
        };
        int y = 8;
        for (const auto& item : items) {
            for (int column = 0; column < 2; ++column) {
                const DWORD disabled = column == 1 ? WS_DISABLED : 0;
                HWND c = MakeControl(
                    page, item.cls, item.text, item.style | disabled,
                    RECT{8 + 210 * column, y, 8 + 210 * column + item.width, y + item.height}, 100);
                SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
                if (item.check)
                    SendMessageW(c, BM_SETCHECK, item.check, 0);
            }
            y += item.height + 3;
        }
        InputScript(page).Settle();
        dialog_test::ExpectLooksLike(page, "standard_controls.png");
        DestroyWindow(page);
        DeleteObject(font);
    });
}

} // namespace

namespace {

// The other controls the programs use, enabled and disabled: an edit, a list box, a drop-down
// list, a trackbar, a tab row and a rich edit (docs/more_controls_gallery.png is the same
// picture).
TEST_F(ControlsTest, TheOtherControlsGalleryLooksAsItsReference) {
    RunBody(u"gallery2.exe", [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = u"QxGallery2";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_3DFACE + 1));
        RegisterClassExW(&wc);
        HWND page = CreateWindowExW(0, u"QxGallery2", u"More controls",
                                    WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 0, 0, 440, 330,
                                    nullptr, nullptr, nullptr, nullptr);
        HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0,
                                 DEFAULT_QUALITY, 0, u"MS Shell Dlg");
        for (int column = 0; column < 2; ++column) {
            const DWORD disabled = column == 1 ? WS_DISABLED : 0;
            const int x = 8 + 210 * column;
            auto make = [&](LPCWSTR cls, LPCWSTR text, DWORD style, RECT r, DWORD exStyle = 0) {
                HWND c = CreateWindowExW(
                    exStyle, cls, text, WS_CHILD | WS_VISIBLE | style | disabled, x + r.left, r.top,
                    r.right - r.left, r.bottom - r.top, page, nullptr, nullptr, nullptr);
                SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
                return c;
            };
            make(u"Edit", u"Scene 1", ES_AUTOHSCROLL, RECT{0, 8, 190, 29}, WS_EX_CLIENTEDGE);
            HWND list = make(u"ListBox", u"", LBS_NOTIFY, RECT{0, 36, 190, 96}, WS_EX_CLIENTEDGE);
            for (LPCWSTR s : {u"Live", u"Studio", u"Vinyl"})
                SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
            SendMessageW(list, LB_SETCURSEL, 1, 0);
            HWND combo = make(u"ComboBox", u"", CBS_DROPDOWNLIST, RECT{0, 104, 190, 200});
            for (LPCWSTR s : {u"44.1 kHz", u"48 kHz"})
                SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
            SendMessageW(combo, CB_SETCURSEL, 1, 0);
            HWND bar = make(TRACKBAR_CLASSW, u"", TBS_AUTOTICKS, RECT{0, 134, 190, 164});
            SendMessageW(bar, TBM_SETPOS, TRUE, 30);
            HWND tabs = make(WC_TABCONTROLW, u"", 0, RECT{0, 170, 190, 220});
            TCITEMW item{};
            item.mask = TCIF_TEXT;
            for (LPCWSTR s : {u"MIXER", u"OUTPUT", u"ABOUT"}) {
                item.pszText = const_cast<LPWSTR>(s);
                SendMessageW(tabs, TCM_INSERTITEMW, 9, reinterpret_cast<LPARAM>(&item));
            }
            make(RICHEDIT_CLASSW, u"Rich text\r\nhttp://example.invalid",
                 ES_MULTILINE | ES_READONLY, RECT{0, 228, 190, 268}, WS_EX_CLIENTEDGE);
        }
        InputScript(page).Settle();
        dialog_test::ExpectLooksLike(page, "more_controls.png");
        DestroyWindow(page);
        DeleteObject(font);
    });
}

} // namespace
