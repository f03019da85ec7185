// The tray windows: they draw their icon on the face colour and pass the mouse on.
#include "platform/gui/dialogs/tray_window.h"

#include "platform/gui/dialogs/dialog_layer.h"
#include "platform/gui/dialogs/shellapi.h"
#include "platform/gui/gdi/icons.h"
#include "platform/gui/gdi/system_params.h"
#include "platform/gui/gdi/user_draw.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"

namespace platform::gui::dialogs {

namespace {

constexpr LPCWSTR kClass = u"QxNotifyIcon";

bool IsMouseMessage(UINT message) {
    return message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK;
}

LRESULT CALLBACK TrayProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (IsMouseMessage(message)) {
        const auto icon = TrayIconOfWindow(hwnd);
        if (icon && icon->callbackMessage != 0)
            PostMessageW(icon->window, icon->callbackMessage, icon->id, message);
        return 0;
    }
    switch (message) {
    case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        if (dc != nullptr) {
            RECT r;
            GetClientRect(hwnd, &r);
            FillRect(dc, &r, GetSysColorBrush(COLOR_3DFACE));
            DrawEdge(dc, &r, BDR_SUNKENOUTER, BF_RECT);
            const auto icon = TrayIconOfWindow(hwnd);
            if (icon && icon->icon != nullptr)
                DrawIconEx(dc, (r.right - 16) / 2, (r.bottom - 16) / 2, icon->icon, 16, 16, 0,
                           nullptr, DI_NORMAL);
        }
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

} // namespace

void RegisterTrayClass(WindowManager& manager) {
    RegisterSystemClass(manager, kClass, TrayProc, CS_DBLCLKS, IDC_ARROW);
}

void UnregisterTrayClass(WindowManager& manager) {
    UnregisterSystemClass(manager, kClass);
}

HWND CreateTrayWindow(int slot) {
    WindowManager* manager = WindowManager::TryCurrent();
    if (manager == nullptr)
        return nullptr;
    {
        auto guard = manager->Lock();
        if (manager->CurrentQueueLocked() == nullptr)
            return nullptr;
    }
    const RECT screen = manager->Screen();
    const int x = screen.right - 4 - (slot + 1) * kTrayWindowSize;
    const int y = screen.bottom - 4 - kTrayWindowSize;
    // No title: finding a program's window by its title must not find its icon.
    return CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClass, u"",
                           WS_POPUP | WS_VISIBLE, x, y, kTrayWindowSize, kTrayWindowSize, nullptr,
                           nullptr, nullptr, nullptr);
}

} // namespace platform::gui::dialogs
