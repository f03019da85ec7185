// Every standard control in its default look, enabled and disabled, captured and compared
// with the gallery's reference image (docs/controls_gallery.png shows the same picture).
#include <gtest/gtest.h>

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
