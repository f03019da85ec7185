// The toolbar and rebar in their default looks: a rebar holding a menu-like text toolbar (one
// button hot, one dropped) and an image toolbar on a second row, then a classic toolbar and a
// flat one with images and texts beside them, with checked, pressed and disabled buttons.
// Compared with its reference (docs/bars_gallery.png is the same picture).
#include <gtest/gtest.h>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/tests/controls_fixture.h"
#include "platform/gui/controls/tests/toolbar_fixture.h"

namespace {

using controls_test::ControlsTest;
using platform::gui::capture::InputScript;

constexpr DWORD kPlaced = CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER;

HWND TextBar(HWND parent) {
    HWND bar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                               WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_LIST | kPlaced, 0, 0,
                               10, 10, parent, nullptr, nullptr, nullptr);
    const char16_t* texts[] = {u"&File", u"&View", u"Options", u"&Help"};
    for (int i = 0; i < 4; ++i) {
        TBBUTTON b{I_IMAGENONE,
                   i,
                   TBSTATE_ENABLED,
                   BTNS_DROPDOWN | BTNS_AUTOSIZE,
                   {},
                   0,
                   reinterpret_cast<INT_PTR>(texts[i])};
        SendMessageW(bar, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&b));
    }
    SendMessageW(bar, TB_SETHOTITEM, 1, 0);
    SendMessageW(bar, TB_PRESSBUTTON, 3, TRUE);
    return bar;
}

void AddBand(HWND rebar, HWND child, bool newRow) {
    SIZE size{};
    SendMessageW(child, TB_GETMAXSIZE, 0, reinterpret_cast<LPARAM>(&size));
    REBARBANDINFOW band{};
    band.cbSize = sizeof band;
    band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_SIZE;
    band.fStyle = RBBS_CHILDEDGE | (newRow ? RBBS_BREAK : 0);
    band.hwndChild = child;
    band.cxMinChild = static_cast<UINT>(size.cx);
    band.cyMinChild = static_cast<UINT>(size.cy);
    band.cx = static_cast<UINT>(size.cx);
    SendMessageW(rebar, RB_INSERTBANDW, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));
}

TEST_F(ControlsTest, TheBarsGalleryLooksAsItsReference) {
    RunBody(u"bars.exe", [] {
        HWND page = toolbar_test::NotifyParent(420, 210, u"Toolbars and rebars");
        HWND rebar = CreateWindowExW(0, REBARCLASSNAMEW, nullptr,
                                     WS_CHILD | WS_VISIBLE | RBS_VARHEIGHT | RBS_BANDBORDERS |
                                         RBS_AUTOSIZE | CCS_NODIVIDER,
                                     0, 0, 0, 0, page, nullptr, nullptr, nullptr);
        AddBand(rebar, TextBar(page), false);
        HWND images = toolbar_test::MakeToolbar(page, TBSTYLE_FLAT | kPlaced);
        AddBand(rebar, images, true);

        // A classic toolbar: raised buttons, one checked, one pressed, one disabled.
        HWND classic = toolbar_test::MakeToolbar(page, CCS_NORESIZE | CCS_NOPARENTALIGN);
        SetWindowPos(classic, nullptr, 0, 90, 420, 30, SWP_NOZORDER);
        SendMessageW(classic, TB_CHECKBUTTON, 102, TRUE);
        SendMessageW(classic, TB_CHECKBUTTON, 104, TRUE);
        SendMessageW(classic, TB_PRESSBUTTON, 101, TRUE);

        // A flat list-style toolbar: texts beside the images.
        HWND list = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr,
                                    WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | TBSTYLE_LIST | kPlaced,
                                    0, 135, 420, 26, page, nullptr, nullptr, nullptr);
        HBITMAP bitmap = toolbar_test::MakeImages();
        TBADDBITMAP add{nullptr, reinterpret_cast<UINT_PTR>(bitmap)};
        SendMessageW(list, TB_ADDBITMAP, 3, reinterpret_cast<LPARAM>(&add));
        DeleteObject(bitmap);
        const char16_t* texts[] = {u"Record", u"Play", u"Stop"};
        for (int i = 0; i < 3; ++i) {
            TBBUTTON b{i,
                       200 + i,
                       static_cast<BYTE>(i == 2 ? 0 : TBSTATE_ENABLED),
                       static_cast<BYTE>(BTNS_AUTOSIZE | (i == 1 ? BTNS_CHECK : 0)),
                       {},
                       0,
                       reinterpret_cast<INT_PTR>(texts[i])};
            SendMessageW(list, TB_ADDBUTTONSW, 1, reinterpret_cast<LPARAM>(&b));
        }
        SendMessageW(list, TB_CHECKBUTTON, 201, TRUE);
        SendMessageW(list, TB_SETHOTITEM, 0, 0);
        InputScript(page).Settle();
        dialog_test::ExpectLooksLike(page, "bars.png");
        DestroyWindow(page);
    });
}

} // namespace
