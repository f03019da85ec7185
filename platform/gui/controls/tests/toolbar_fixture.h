// A notify window that writes down what toolbars and rebars tell it, and a toolbar of seven
// buttons (plain, check, separator, a check group of two, drop-down, disabled) with three
// images drawn here.
#pragma once

#include <string>
#include <vector>

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/winuser.h"

namespace toolbar_test {

// Function-local statics hold the event log and the two answers a test can choose, so that this
// header can be included in several sources and still share one copy. NotifyProc writes the log
// and returns the answers while the toolbar waits in its notification. NotifyParent resets all
// three, so a test must create the parent first and set its answers afterwards. MakeToolbar then
// fills a bar whose notifications go to that parent.
inline std::vector<std::string>& Events() {
    static std::vector<std::string> events;
    return events;
}
// Returned by reference so a test can assign it. The value goes back to the toolbar as the result
// of TBN_DROPDOWN and decides whether the press goes on as a normal click.
inline LRESULT& DropAnswer() {
    static LRESULT answer = TBDDRET_DEFAULT;
    return answer;
}
// While true, each TBN_HOTITEMCHANGE is answered with 1, which stops the hot button from changing.
inline bool& RefuseHot() {
    static bool refuse = false;
    return refuse;
}

// Turns each message of interest into one short line of text, so a test can compare a whole
// sequence at once. Notification codes not named in the switch are answered with 0 and leave no
// line.
inline LRESULT CALLBACK NotifyProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // A control puts its window handle in lParam. Menu and accelerator commands have 0 there and
    // go to DefWindowProcW instead.
    if (message == WM_COMMAND && lParam != 0) {
        Events().push_back("WM_COMMAND " + std::to_string(LOWORD(wParam)));
        return 0;
    }
    if (message != WM_NOTIFY)
        return DefWindowProcW(hwnd, message, wParam, lParam);
    const auto* header = reinterpret_cast<const NMHDR*>(lParam);
    switch (header->code) {
    case NM_CLICK:
        Events().push_back("NM_CLICK " +
                           std::to_string(reinterpret_cast<const NMMOUSE*>(lParam)->dwItemSpec));
        return 0;
    case TBN_DROPDOWN: {
        const int command = reinterpret_cast<const NMTOOLBARW*>(lParam)->iItem;
        // Asked while the toolbar is still inside its notification, so the line shows whether the
        // button is down at the moment the drop-down opens.
        const bool pressed = SendMessageW(header->hwndFrom, TB_ISBUTTONPRESSED,
                                          static_cast<WPARAM>(command), 0) != 0;
        Events().push_back("TBN_DROPDOWN " + std::to_string(command) + (pressed ? " pressed" : ""));
        return DropAnswer();
    }
    case TBN_HOTITEMCHANGE: {
        const auto* hot = reinterpret_cast<const NMTBHOTITEM*>(lParam);
        std::string text =
            "TBN_HOTITEMCHANGE " + std::to_string(hot->idOld) + "->" + std::to_string(hot->idNew);
        // Entering means no button was hot before and leaving means none will be after, and the
        // missing side is logged as 0, as in "0->101 entering".
        if (hot->dwFlags & HICF_ENTERING)
            text += " entering";
        if (hot->dwFlags & HICF_LEAVING)
            text += " leaving";
        Events().push_back(text);
        return RefuseHot() ? 1 : 0;
    }
    case RBN_HEIGHTCHANGE:
        Events().push_back("RBN_HEIGHTCHANGE");
        return 0;
    default:
        return 0;
    }
}

inline HWND NotifyParent(int width, int height, LPCWSTR title = u"Toolbar") {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = NotifyProc;
    wc.lpszClassName = u"QxToolbarParent";
    // A class background may be a system colour index plus one in place of a brush handle.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_3DFACE + 1));
    RegisterClassExW(&wc);
    // The statics outlive a single test, so leftovers from an earlier one are removed before the
    // new window can log anything.
    Events().clear();
    DropAnswer() = TBDDRET_DEFAULT;
    RefuseHot() = false;
    HWND parent =
        CreateWindowExW(0, u"QxToolbarParent", title, WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 10,
                        10, width, height, nullptr, nullptr, nullptr, nullptr);
    SetActiveWindow(parent);
    return parent;
}

// Three 16 x 15 images on light grey (the toolbar's transparent colour): a red square, a
// green disc and a blue bar.
inline HBITMAP MakeImages() {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made compatible with the screen, not with the memory DC. A new memory DC holds a monochrome
    // bitmap, and a bitmap made from it would lose the colours.
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 48, 15);
    ReleaseDC(nullptr, screen);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 48, 15};
    HBRUSH grey = CreateSolidBrush(RGB(192, 192, 192));
    FillRect(dc, &all, grey);
    DeleteObject(grey);
    HBRUSH red = CreateSolidBrush(RGB(200, 0, 0));
    RECT square{2, 2, 14, 13};
    FillRect(dc, &square, red);
    DeleteObject(red);
    HBRUSH green = CreateSolidBrush(RGB(0, 150, 0));
    HGDIOBJ oldBrush = SelectObject(dc, green);
    // The second image covers x from 16 to 31, so the disc stays inside it. The blue bar likewise
    // starts at 34, 2 pixels into the third image at 32.
    Ellipse(dc, 18, 1, 31, 14);
    // A brush must be selected out of the DC before it is deleted.
    SelectObject(dc, oldBrush);
    DeleteObject(green);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 200));
    RECT bar{34, 5, 46, 10};
    FillRect(dc, &bar, blue);
    DeleteObject(blue);
    // Frees the bitmap from the DC so that it can be used after the DC is gone. The caller owns it
    // and must delete it.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

inline HWND MakeToolbar(HWND parent, DWORD style) {
    HWND bar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | style, 0, 0,
                               0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(59392)),
                               nullptr, nullptr);
    // Has to come before any button is added, because the toolbar uses this size to check the
    // TBBUTTON records it is given.
    SendMessageW(bar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    HBITMAP images = MakeImages();
    // With a null instance the second field is a bitmap handle, not a resource number.
    TBADDBITMAP add{nullptr, reinterpret_cast<UINT_PTR>(images)};
    SendMessageW(bar, TB_ADDBITMAP, 3, reinterpret_cast<LPARAM>(&add));
    DeleteObject(images);
    // Each record starts with image index, command, state and style. Commands 103 and 104 are
    // neighbours with the check group style, which makes them one group, and the separator cuts
    // them off from 102. Command 106 lacks TBSTATE_ENABLED and so starts disabled.
    const TBBUTTON buttons[] = {
        {0, 101, TBSTATE_ENABLED, BTNS_BUTTON, {}, 0, 0},
        {1, 102, TBSTATE_ENABLED, BTNS_CHECK, {}, 0, 0},
        {0, 0, 0, BTNS_SEP, {}, 0, 0},
        {2, 103, TBSTATE_ENABLED, BTNS_CHECKGROUP, {}, 0, 0},
        {0, 104, TBSTATE_ENABLED, BTNS_CHECKGROUP, {}, 0, 0},
        {1, 105, TBSTATE_ENABLED, BTNS_DROPDOWN, {}, 0, 0},
        {2, 106, 0, BTNS_BUTTON, {}, 0, 0},
    };
    SendMessageW(bar, TB_ADDBUTTONSW, 7, reinterpret_cast<LPARAM>(buttons));
    return bar;
}

} // namespace toolbar_test
