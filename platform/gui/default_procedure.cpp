#include "platform/gui/default_procedure.h"

#include <algorithm>

#include "platform/base/wide_string.h"
#include "platform/gui/window_manager.h"

namespace platform::gui {
namespace {

// Text longer than this is cut when it is set.
constexpr size_t kMaxWindowText = 0x7FFF;

void StoreText(HWND hwnd, LPCWSTR text) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = manager.FindLocked(hwnd);
    if (window == nullptr)
        return;
    if (text == nullptr || IS_INTRESOURCE(text))
        window->text.clear();
    else
        window->text.assign(text, base::WideLengthBounded(text, kMaxWindowText));
}

LRESULT OnNcCreate(HWND hwnd, UINT, WPARAM, LPARAM lParam) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    if (create != nullptr)
        StoreText(hwnd, create->lpszName);
    return TRUE;
}

LRESULT OnSetText(HWND hwnd, UINT, WPARAM, LPARAM lParam) {
    StoreText(hwnd, reinterpret_cast<LPCWSTR>(lParam));
    return TRUE;
}

LRESULT OnGetText(HWND hwnd, UINT, WPARAM wParam, LPARAM lParam) {
    auto* buffer = reinterpret_cast<LPWSTR>(lParam);
    if (buffer == nullptr || wParam == 0)
        return 0;
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.FindLocked(hwnd);
    if (window == nullptr) {
        buffer[0] = 0;
        return 0;
    }
    const size_t count = std::min(window->text.size(), static_cast<size_t>(wParam - 1));
    std::copy_n(window->text.begin(), count, buffer);
    buffer[count] = 0;
    return static_cast<LRESULT>(count);
}

LRESULT OnGetTextLength(HWND hwnd, UINT, WPARAM, LPARAM) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.FindLocked(hwnd);
    return window != nullptr ? static_cast<LRESULT>(window->text.size()) : 0;
}

LRESULT OnClose(HWND hwnd, UINT, WPARAM, LPARAM) {
    DestroyWindow(hwnd);
    return 0;
}

LRESULT OnSysCommand(HWND hwnd, UINT, WPARAM wParam, LPARAM) {
    switch (wParam & 0xFFF0) {
    case SC_CLOSE:
        SendMessageW(hwnd, WM_CLOSE, 0, 0);
        break;
    case SC_MINIMIZE:
        ShowWindow(hwnd, SW_MINIMIZE);
        break;
    case SC_MAXIMIZE:
        ShowWindow(hwnd, SW_MAXIMIZE);
        break;
    case SC_RESTORE:
        ShowWindow(hwnd, SW_RESTORE);
        break;
    default:
        break;
    }
    return 0;
}

// The client area's move and size, as the window's WM_MOVE and WM_SIZE.
LRESULT OnWindowPosChanged(HWND hwnd, UINT, WPARAM, LPARAM lParam) {
    const auto* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
    if (pos == nullptr)
        return 0;
    RECT client{};
    DWORD style = 0;
    {
        auto& manager = WindowManager::Current();
        auto guard = manager.Lock();
        const Window* window = manager.FindLocked(hwnd);
        if (window == nullptr)
            return 0;
        client = window->clientRect;
        style = window->style;
    }
    if ((pos->flags & SWP_NOCLIENTMOVE) == 0)
        SendMessageW(hwnd, WM_MOVE, 0, MAKELPARAM(client.left, client.top));
    if ((pos->flags & SWP_NOCLIENTSIZE) == 0) {
        const WPARAM kind = (style & WS_MINIMIZE)   ? SIZE_MINIMIZED
                            : (style & WS_MAXIMIZE) ? SIZE_MAXIMIZED
                                                    : SIZE_RESTORED;
        SendMessageW(hwnd, WM_SIZE, kind,
                     MAKELPARAM(client.right - client.left, client.bottom - client.top));
    }
    return 0;
}

// WM_SETICON keeps the icon of its kind and answers the one it replaces.
LRESULT OnSetIcon(HWND hwnd, UINT, WPARAM wParam, LPARAM lParam) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = manager.FindLocked(hwnd);
    if (window == nullptr || (wParam != ICON_BIG && wParam != ICON_SMALL))
        return 0;
    HICON& slot = wParam == ICON_BIG ? window->bigIcon : window->smallIcon;
    HICON previous = slot;
    slot = reinterpret_cast<HICON>(lParam);
    return reinterpret_cast<LRESULT>(previous);
}

// WM_GETICON: the icon set of that kind; ICON_SMALL2 falls back to the big icon, then to
// the class's icons, as the caption shows them.
LRESULT OnGetIcon(HWND hwnd, UINT, WPARAM wParam, LPARAM) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.FindLocked(hwnd);
    if (window == nullptr)
        return 0;
    switch (wParam) {
    case ICON_BIG:
        return reinterpret_cast<LRESULT>(window->bigIcon);
    case ICON_SMALL:
        return reinterpret_cast<LRESULT>(window->smallIcon);
    case ICON_SMALL2:
        return reinterpret_cast<LRESULT>(CaptionIconOf(*window));
    default:
        return 0;
    }
}

LRESULT ReturnTrue(HWND, UINT, WPARAM, LPARAM) {
    return TRUE;
}

} // namespace

HICON CaptionIconOf(const Window& window) {
    if (window.smallIcon)
        return window.smallIcon;
    if (window.bigIcon)
        return window.bigIcon;
    if (window.windowClass)
        return window.windowClass->smallIcon ? window.windowClass->smallIcon
                                             : window.windowClass->icon;
    return nullptr;
}

void InstallCoreDefaults(WindowManager& manager) {
    manager.SetDefaultHandler(WM_NCCREATE, OnNcCreate);
    manager.SetDefaultHandler(WM_SETTEXT, OnSetText);
    manager.SetDefaultHandler(WM_GETTEXT, OnGetText);
    manager.SetDefaultHandler(WM_GETTEXTLENGTH, OnGetTextLength);
    manager.SetDefaultHandler(WM_CLOSE, OnClose);
    manager.SetDefaultHandler(WM_SYSCOMMAND, OnSysCommand);
    manager.SetDefaultHandler(WM_WINDOWPOSCHANGED, OnWindowPosChanged);
    manager.SetDefaultHandler(WM_SETICON, OnSetIcon);
    manager.SetDefaultHandler(WM_GETICON, OnGetIcon);
    manager.SetDefaultHandler(WM_QUERYENDSESSION, ReturnTrue);
    // A device event's query is granted unless the window refuses it.
    manager.SetDefaultHandler(WM_DEVICECHANGE, ReturnTrue);
}

} // namespace platform::gui
