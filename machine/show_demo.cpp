#include "machine/show_demo.h"

#include "platform/gui/controls/commctrl.h"
#include "platform/gui/controls/winuser_controls.h"
#include "platform/gui/dialogs/message_box.h"
#include "platform/gui/dialogs/winuser_dialogs.h"
#include "platform/gui/dialogs/winuser_menus.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/wingdi.h"
#include "platform/gui/paint/winuser_paint.h"
#include "platform/gui/text/text_api.h"

namespace machine {
namespace {

enum : UINT { kSlider = 10, kCombo = 11, kMute = 12, kAbout = 13, kOpen = 101, kExit = 102 };

// The demo's icon: a blue square with a white bar, drawn at run time.
HICON MakeIcon(int size) {
    HBITMAP image = CreateBitmap(size, size, 1, 32, nullptr);
    HBITMAP mask = CreateBitmap(size, size, 1, 1, nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, image);
    const RECT all{0, 0, size, size};
    HBRUSH blue = CreateSolidBrush(RGB(30, 80, 170));
    FillRect(dc, &all, blue);
    DeleteObject(blue);
    const RECT bar{size / 4, size / 2 - size / 8, size * 3 / 4, size / 2 + size / 8};
    FillRect(dc, &bar, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SelectObject(dc, mask);
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    SelectObject(dc, old);
    DeleteDC(dc);
    ICONINFO info{TRUE, 0, 0, mask, image};
    HICON icon = CreateIconIndirect(&info);
    DeleteObject(image);
    DeleteObject(mask);
    return icon;
}

LRESULT CALLBACK DemoProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE: {
        HINSTANCE self = GetModuleHandleW(nullptr);
        HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        auto make = [&](LPCWSTR cls, LPCWSTR text, DWORD style, RECT r, UINT id) {
            HWND child =
                CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top,
                                r.right - r.left, r.bottom - r.top, hwnd,
                                reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), self, nullptr);
            SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
            return child;
        };
        make(u"Static", u"Level", SS_LEFT, RECT{16, 12, 120, 26}, 0xFFFF);
        HWND slider = make(TRACKBAR_CLASSW, u"", TBS_VERT | TBS_AUTOTICKS | TBS_ENABLESELRANGE,
                           RECT{16, 30, 56, 210}, kSlider);
        SendMessageW(slider, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
        SendMessageW(slider, TBM_SETTICFREQ, 10, 0);
        SendMessageW(slider, TBM_SETSEL, TRUE, MAKELPARAM(40, 100));
        HWND combo =
            make(u"ComboBox", u"", CBS_DROPDOWNLIST | WS_TABSTOP, RECT{80, 30, 230, 160}, kCombo);
        for (LPCWSTR rate : {u"44.1 kHz", u"48 kHz", u"88.2 kHz", u"96 kHz"})
            SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(rate));
        SendMessageW(combo, CB_SETCURSEL, 1, 0);
        make(u"Button", u"&Mute", BS_AUTOCHECKBOX | WS_TABSTOP, RECT{80, 70, 180, 90}, kMute);
        make(u"Button", u"&About...", BS_PUSHBUTTON | WS_TABSTOP, RECT{80, 180, 180, 204}, kAbout);
        SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(MakeIcon(16)));
        SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(MakeIcon(32)));
        return 0;
    }
    case WM_RBUTTONUP: {
        POINT at{static_cast<SHORT>(LOWORD(lParam)), static_cast<SHORT>(HIWORD(lParam))};
        ClientToScreen(hwnd, &at);
        HMENU menu = CreatePopupMenu();
        AppendMenuW(menu, MF_STRING, kOpen, u"&Open");
        AppendMenuW(menu, MF_STRING | (IsDlgButtonChecked(hwnd, kMute) ? MF_CHECKED : 0), kMute,
                    u"&Mute");
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, kExit, u"E&xit");
        TrackPopupMenuEx(menu, TPM_RIGHTBUTTON, at.x, at.y, hwnd, nullptr);
        DestroyMenu(menu);
        return 0;
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case kAbout:
            MessageBoxW(hwnd, u"The GUI platform's demonstration program.", u"About",
                        MB_OK | MB_ICONINFORMATION);
            break;
        case kMute:
            if (lParam == 0) // from the menu
                CheckDlgButton(hwnd, kMute,
                               IsDlgButtonChecked(hwnd, kMute) ? BST_UNCHECKED : BST_CHECKED);
            break;
        case kExit:
            DestroyWindow(hwnd);
            break;
        default:
            break;
        }
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

int WINAPI DemoMain(HINSTANCE instance, HINSTANCE, LPWSTR, int show) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DemoProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = u"QxShowDemo";
    RegisterClassExW(&wc);
    HWND frame = CreateWindowExW(0, u"QxShowDemo", u"Quintara GUI platform", WS_OVERLAPPEDWINDOW,
                                 CW_USEDEFAULT, CW_USEDEFAULT, 260, 260, nullptr, nullptr, instance,
                                 nullptr);
    if (frame == nullptr)
        return 1;
    ShowWindow(frame, show);
    UpdateWindow(frame);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (IsDialogMessageW(frame, &msg))
            continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

} // namespace

platform::win32::Image ShowDemoImage() {
    platform::win32::Image image;
    image.path = std::u16string(u"C:\\Program Files\\Quintara\\") + kShowDemoImage;
    image.wWinMain = DemoMain;
    return image;
}

} // namespace machine
