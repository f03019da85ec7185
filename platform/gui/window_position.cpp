// Position, size, z-order and visibility of windows, with the messages Windows sends for
// them, and coordinate conversions.
#include <algorithm>

#include "platform/gui/window_manager.h"

using platform::gui::Window;
using platform::gui::WindowManager;

namespace {

using Change = WindowManager::WindowChange;

LONG Width(const RECT& r) {
    return r.right - r.left;
}
LONG Height(const RECT& r) {
    return r.bottom - r.top;
}

RECT Offset(RECT r, LONG dx, LONG dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

bool IsTopmost(WindowManager& manager, HWND hwnd) {
    const Window* window = manager.FindLocked(hwnd);
    return window != nullptr && (window->exStyle & WS_EX_TOPMOST) != 0;
}

// Moves a window in its parent's z-order as SetWindowPos's hWndInsertAfter asks.
void Reorder(WindowManager& manager, Window& window, HWND after) {
    Window* parent = manager.FindLocked(window.parent);
    if (parent == nullptr)
        return;
    const bool topLevel = (window.style & WS_CHILD) == 0;
    if (topLevel && after == HWND_TOPMOST)
        window.exStyle |= WS_EX_TOPMOST;
    else if (topLevel && after == HWND_NOTOPMOST)
        window.exStyle &= ~WS_EX_TOPMOST;
    auto& list = parent->children;
    std::erase(list, window.handle);
    auto position = list.end();
    if (after == HWND_BOTTOM) {
        position = list.end();
    } else if (after == HWND_TOP || after == HWND_TOPMOST || after == HWND_NOTOPMOST) {
        // The top of the window's group: topmost windows stay above the others.
        position = list.begin();
        if (topLevel && (window.exStyle & WS_EX_TOPMOST) == 0)
            position = std::find_if(list.begin(), list.end(),
                                    [&](HWND other) { return !IsTopmost(manager, other); });
    } else {
        position = std::find(list.begin(), list.end(), after);
        position = position == list.end() ? list.begin() : std::next(position);
    }
    list.insert(position, window.handle);
}

} // namespace

BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
    auto& manager = WindowManager::Current();
    WINDOWPOS pos{hWnd, hWndInsertAfter, X, Y, cx, cy, uFlags};
    {
        auto guard = manager.Lock();
        const Window* window = manager.FindLocked(hWnd);
        if (window == nullptr || hWnd == manager.Desktop()) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (uFlags & SWP_NOMOVE) {
            pos.x = window->windowRect.left;
            pos.y = window->windowRect.top;
        }
        if (uFlags & SWP_NOSIZE) {
            pos.cx = Width(window->windowRect);
            pos.cy = Height(window->windowRect);
        }
    }
    if ((uFlags & SWP_NOSENDCHANGING) == 0)
        SendMessageW(hWnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
    RECT oldWindow{};
    RECT oldClient{};
    RECT oldScreen{};
    RECT newWindow{pos.x, pos.y, pos.x + std::max(pos.cx, 0), pos.y + std::max(pos.cy, 0)};
    bool shown = false;
    bool hidden = false;
    {
        auto guard = manager.Lock();
        Window* window = manager.FindLocked(hWnd);
        if (window == nullptr)
            return FALSE;
        oldWindow = window->windowRect;
        oldClient = window->clientRect;
        oldScreen = manager.ScreenRectLocked(*window);
        if (pos.flags & SWP_NOMOVE)
            newWindow =
                Offset(newWindow, oldWindow.left - newWindow.left, oldWindow.top - newWindow.top);
        if (pos.flags & SWP_NOSIZE) {
            newWindow.right = newWindow.left + Width(oldWindow);
            newWindow.bottom = newWindow.top + Height(oldWindow);
        }
        if ((pos.flags & SWP_NOZORDER) == 0)
            Reorder(manager, *window, pos.hwndInsertAfter);
        if ((pos.flags & SWP_SHOWWINDOW) && (window->style & WS_VISIBLE) == 0) {
            window->style |= WS_VISIBLE;
            shown = true;
        } else if ((pos.flags & SWP_HIDEWINDOW) && (window->style & WS_VISIBLE)) {
            window->style &= ~WS_VISIBLE;
            hidden = true;
        }
    }
    const bool sized =
        Width(newWindow) != Width(oldWindow) || Height(newWindow) != Height(oldWindow);
    const bool moved = newWindow.left != oldWindow.left || newWindow.top != oldWindow.top;
    RECT newClient =
        Offset(oldClient, newWindow.left - oldWindow.left, newWindow.top - oldWindow.top);
    if (sized || (pos.flags & SWP_FRAMECHANGED)) {
        NCCALCSIZE_PARAMS params{{newWindow, oldWindow, oldClient}, &pos};
        SendMessageW(hWnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&params));
        newClient = params.rgrc[0];
    }
    {
        auto guard = manager.Lock();
        Window* window = manager.FindLocked(hWnd);
        if (window == nullptr)
            return FALSE;
        window->windowRect = newWindow;
        window->clientRect = newClient;
    }
    if (Width(newClient) == Width(oldClient) && Height(newClient) == Height(oldClient))
        pos.flags |= SWP_NOCLIENTSIZE;
    if (newClient.left == oldClient.left && newClient.top == oldClient.top)
        pos.flags |= SWP_NOCLIENTMOVE;
    pos.x = newWindow.left;
    pos.y = newWindow.top;
    pos.cx = Width(newWindow);
    pos.cy = Height(newWindow);
    if (moved || sized)
        manager.Notify(Change{Change::Kind::Moved, hWnd, oldScreen});
    if (shown)
        manager.Notify(Change{Change::Kind::Shown, hWnd, {}});
    if (hidden)
        manager.Notify(Change{Change::Kind::Hidden, hWnd, oldScreen});
    SendMessageW(hWnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
    return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
    return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                        SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0 : SWP_NOREDRAW));
}

BOOL ShowWindow(HWND hWnd, int nCmdShow) {
    auto& manager = WindowManager::Current();
    bool wasVisible = false;
    bool changedState = false;
    RECT target{};
    {
        auto guard = manager.Lock();
        Window* window = manager.RequireLocked(hWnd);
        if (window == nullptr)
            return FALSE;
        wasVisible = (window->style & WS_VISIBLE) != 0;
        target = window->windowRect;
        const DWORD before = window->style & (WS_MINIMIZE | WS_MAXIMIZE);
        DWORD after = before;
        switch (nCmdShow) {
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
        case SW_FORCEMINIMIZE:
            after = WS_MINIMIZE;
            break;
        case SW_MAXIMIZE:
            after = WS_MAXIMIZE;
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
        case SW_SHOWDEFAULT:
            after = 0;
            break;
        default:
            break;
        }
        if (after != before) {
            changedState = true;
            if (before == 0) {
                window->restoreRect = window->windowRect;
                window->hasRestoreRect = true;
            }
            if (after == WS_MINIMIZE && (window->style & WS_CHILD) == 0) {
                // A minimised top-level window leaves the screen, as Windows parks it.
                target = RECT{-32000, -32000, -32000 + 160, -32000 + 24};
            } else if (after == WS_MAXIMIZE && (window->style & WS_CHILD) == 0) {
                const Window* parent = manager.FindLocked(window->parent);
                target = parent != nullptr
                             ? RECT{0, 0, Width(parent->clientRect), Height(parent->clientRect)}
                             : target;
            } else if (after == 0 && window->hasRestoreRect) {
                target = window->restoreRect;
            }
            window->style = (window->style & ~(WS_MINIMIZE | WS_MAXIMIZE)) | after;
        }
    }
    const bool show = nCmdShow != SW_HIDE;
    if (show != wasVisible)
        SendMessageW(hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
    UINT flags = (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW) | SWP_NOZORDER;
    if (nCmdShow == SW_SHOWNA || nCmdShow == SW_SHOWNOACTIVATE || nCmdShow == SW_HIDE ||
        nCmdShow == SW_SHOWMINNOACTIVE)
        flags |= SWP_NOACTIVATE;
    if (!changedState)
        flags |= SWP_NOMOVE | SWP_NOSIZE;
    else
        flags |= SWP_FRAMECHANGED;
    if (show || wasVisible || changedState)
        SetWindowPos(hWnd, nullptr, target.left, target.top, Width(target), Height(target), flags);
    return wasVisible ? TRUE : FALSE;
}

BOOL IsIconic(HWND hWnd) {
    return IsWindow(hWnd) && (GetWindowLongPtrW(hWnd, GWL_STYLE) & WS_MINIMIZE) != 0;
}

BOOL BringWindowToTop(HWND hWnd) {
    return SetWindowPos(hWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

BOOL IsWindowVisible(HWND hWnd) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.FindLocked(hWnd);
    if (window == nullptr)
        return FALSE;
    for (; window != nullptr; window = manager.FindLocked(window->parent))
        if ((window->style & WS_VISIBLE) == 0)
            return FALSE;
    return TRUE;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
    auto& manager = WindowManager::Current();
    bool wasDisabled = false;
    {
        auto guard = manager.Lock();
        Window* window = manager.RequireLocked(hWnd);
        if (window == nullptr)
            return FALSE;
        wasDisabled = (window->style & WS_DISABLED) != 0;
        if (bEnable)
            window->style &= ~WS_DISABLED;
        else
            window->style |= WS_DISABLED;
    }
    if (wasDisabled == (bEnable != FALSE))
        SendMessageW(hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
    return (GetWindowLongW(hWnd, GWL_STYLE) & WS_DISABLED) == 0 && IsWindow(hWnd) ? TRUE : FALSE;
}

namespace {

// A window's rectangle on the screen, or its client area's size.
BOOL Rectangle(HWND hWnd, LPRECT lpRect, bool client) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.RequireLocked(hWnd);
    if (window == nullptr)
        return FALSE;
    if (lpRect == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpRect = client ? RECT{0, 0, Width(window->clientRect), Height(window->clientRect)}
                     : manager.ScreenRectLocked(*window);
    return TRUE;
}

} // namespace

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
    return Rectangle(hWnd, lpRect, false);
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
    return Rectangle(hWnd, lpRect, true);
}

namespace {

// The screen position of a window's client origin; (0, 0) for null (the screen itself).
bool Origin(WindowManager& manager, HWND hwnd, POINT* origin) {
    *origin = POINT{0, 0};
    if (hwnd == nullptr)
        return true;
    const Window* window = manager.RequireLocked(hwnd);
    if (window == nullptr)
        return false;
    *origin = manager.ClientOriginLocked(*window);
    return true;
}

} // namespace

int MapWindowPoints(HWND hWndFrom, HWND hWndTo, LPPOINT lpPoints, UINT cPoints) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    POINT from{};
    POINT to{};
    if (!Origin(manager, hWndFrom, &from) || !Origin(manager, hWndTo, &to))
        return 0;
    const LONG dx = from.x - to.x;
    const LONG dy = from.y - to.y;
    for (UINT i = 0; lpPoints != nullptr && i < cPoints; ++i) {
        lpPoints[i].x += dx;
        lpPoints[i].y += dy;
    }
    SetLastError(ERROR_SUCCESS);
    return MAKELONG(dx, dy);
}

namespace {

BOOL MapPoint(HWND hWnd, LPPOINT lpPoint, bool toScreen) {
    if (hWnd == nullptr || lpPoint == nullptr || !IsWindow(hWnd))
        return FALSE;
    MapWindowPoints(toScreen ? hWnd : nullptr, toScreen ? nullptr : hWnd, lpPoint, 1);
    return TRUE;
}

} // namespace

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
    return MapPoint(hWnd, lpPoint, true);
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
    return MapPoint(hWnd, lpPoint, false);
}
