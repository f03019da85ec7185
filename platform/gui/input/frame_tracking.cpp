// The frame as a person uses it, through the default window procedure: a press on the caption
// moves the window, a press on a sizing border sizes it within its WM_GETMINMAXINFO limits,
// the caption buttons minimise, maximise, restore and close, a double click on the caption
// maximises or restores, and Alt+F4 closes. Moving and sizing run a loop of their own, as
// Windows does, until the button is released (Esc puts the window back).
#include "platform/gui/input/frame_tracking.h"

#include <algorithm>

#include "platform/gui/gdi/system_params.h"
#include "platform/gui/input/winuser_input.h"
#include "platform/gui/paint/winuser_paint.h"

namespace platform::gui::input {
namespace {

DefaultHandler g_coreSysCommand = nullptr;
DefaultHandler g_nextSystemKey = nullptr;

LONG Width(const RECT& r) {
    return r.right - r.left;
}
LONG Height(const RECT& r) {
    return r.bottom - r.top;
}

// The screen rectangle the window may take, as the window answers WM_GETMINMAXINFO.
MINMAXINFO MinMaxOf(HWND hwnd) {
    const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    MINMAXINFO info{};
    info.ptMaxSize = POINT{cx, cy};
    info.ptMaxPosition = POINT{0, 0};
    info.ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    info.ptMaxTrackSize = POINT{cx + 8, cy + 8};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    return info;
}

// The rectangle the start becomes when the pointer moved by (dx, dy): moved whole, or the
// dragged edges moved with the size held within the limits (the opposite edges stay).
RECT Tracked(const RECT& start, int edge, int dx, int dy, const MINMAXINFO& limits) {
    RECT r = start;
    if (edge == 0) {
        OffsetRect(&r, dx, dy);
        return r;
    }
    const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
    const bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
    const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
    const bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
    auto clampSize = [](LONG size, LONG least, LONG most) {
        return std::clamp(size, least, std::max(least, most));
    };
    if (left || right) {
        const LONG width = clampSize(Width(start) + (left ? -dx : dx), limits.ptMinTrackSize.x,
                                     limits.ptMaxTrackSize.x);
        if (left)
            r.left = r.right - width;
        else
            r.right = r.left + width;
    }
    if (top || bottom) {
        const LONG height = clampSize(Height(start) + (top ? -dy : dy), limits.ptMinTrackSize.y,
                                      limits.ptMaxTrackSize.y);
        if (top)
            r.top = r.bottom - height;
        else
            r.bottom = r.top + height;
    }
    return r;
}

// Tells the window where it is going (WM_MOVING or WM_SIZING, screen coordinates; it may
// change the rectangle) and puts it there.
void Apply(HWND hwnd, int edge, RECT r, RECT& current) {
    SendMessageW(hwnd, edge == 0 ? WM_MOVING : WM_SIZING, static_cast<WPARAM>(edge),
                 reinterpret_cast<LPARAM>(&r));
    if (EqualRect(&r, &current))
        return;
    current = r;
    POINT origin{r.left, r.top};
    if (GetWindowLongW(hwnd, GWL_STYLE) & WS_CHILD)
        ScreenToClient(GetParent(hwnd), &origin);
    SetWindowPos(hwnd, nullptr, origin.x, origin.y, Width(r), Height(r),
                 SWP_NOZORDER | SWP_NOACTIVATE | (edge == 0 ? SWP_NOSIZE : 0));
}

// The move or size loop. With the mouse (`byMouse`) it ends when the button is released;
// from the keyboard the pointer or the arrows move the frame until Enter or a click.
void TrackFrame(HWND hwnd, int edge, bool byMouse) {
    if (GetWindowLongW(hwnd, GWL_STYLE) & (WS_MINIMIZE | WS_MAXIMIZE))
        return;
    // A press already released (a click) moves nothing.
    if (byMouse && GetAsyncKeyState(VK_LBUTTON) >= 0)
        return;
    const MINMAXINFO limits = MinMaxOf(hwnd);
    RECT start{};
    GetWindowRect(hwnd, &start);
    POINT origin{};
    GetCursorPos(&origin);
    SendMessageW(hwnd, WM_ENTERSIZEMOVE, 0, 0);
    SetCapture(hwnd);
    RECT current = start;
    MSG msg;
    for (;;) {
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (GetCapture() != hwnd) {
            DispatchMessageW(&msg);
            break;
        }
        bool end = false;
        POINT at{};
        GetCursorPos(&at);
        switch (msg.message) {
        case WM_MOUSEMOVE:
        case WM_NCMOUSEMOVE:
        case WM_LBUTTONUP:
        case WM_NCLBUTTONUP: {
            const RECT r = Tracked(start, edge, at.x - origin.x, at.y - origin.y, limits);
            if (!EqualRect(&r, &current))
                Apply(hwnd, edge, r, current);
            end = byMouse && (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP);
            break;
        }
        case WM_LBUTTONDOWN:
            end = !byMouse;
            break;
        case WM_KEYDOWN:
        case WM_SYSKEYDOWN:
            if (msg.wParam == VK_ESCAPE) {
                Apply(hwnd, edge, start, current);
                end = true;
            } else if (msg.wParam == VK_RETURN) {
                end = true;
            } else if (msg.wParam >= VK_LEFT && msg.wParam <= VK_DOWN) {
                const int step = 8;
                at.x += msg.wParam == VK_LEFT ? -step : msg.wParam == VK_RIGHT ? step : 0;
                at.y += msg.wParam == VK_UP ? -step : msg.wParam == VK_DOWN ? step : 0;
                SetCursorPos(at.x, at.y);
                Apply(hwnd, edge, Tracked(start, edge, at.x - origin.x, at.y - origin.y, limits),
                      current);
            }
            break;
        default:
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            break;
        }
        if (end)
            break;
    }
    if (GetCapture() == hwnd)
        ReleaseCapture();
    SendMessageW(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

// A caption button: pressed until the release, which gives the command only over it.
bool TrackButton(HWND hwnd, LRESULT hit) {
    if (GetAsyncKeyState(VK_LBUTTON) >= 0) {
        // Released already: a click, where the pointer is now.
        POINT at{};
        GetCursorPos(&at);
        return SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)) == hit;
    }
    SetCapture(hwnd);
    bool over = true;
    MSG msg;
    for (;;) {
        if (!GetMessageW(&msg, nullptr, 0, 0)) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        if (GetCapture() != hwnd) {
            DispatchMessageW(&msg);
            return false;
        }
        if (msg.message == WM_LBUTTONUP || msg.message == WM_NCLBUTTONUP) {
            POINT at{};
            GetCursorPos(&at);
            over = SendMessageW(hwnd, WM_NCHITTEST, 0, MAKELPARAM(at.x, at.y)) == hit;
            break;
        }
        if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
            over = false;
            break;
        }
        if (msg.message != WM_MOUSEMOVE && msg.message != WM_NCMOUSEMOVE) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    ReleaseCapture();
    return over;
}

WPARAM MaximizeOrRestore(HWND hwnd) {
    return (GetWindowLongW(hwnd, GWL_STYLE) & WS_MAXIMIZE) ? SC_RESTORE : SC_MAXIMIZE;
}

LRESULT OnNcLButtonDown(HWND hwnd, UINT, WPARAM wParam, LPARAM lParam) {
    const auto hit = static_cast<LRESULT>(wParam);
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    switch (hit) {
    case HTCAPTION:
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
        break;
    case HTSYSMENU:
        if (style & WS_SYSMENU)
            SendMessageW(hwnd, WM_SYSCOMMAND, SC_MOUSEMENU | HTSYSMENU, lParam);
        break;
    case HTMINBUTTON:
    case HTMAXBUTTON:
    case HTCLOSE:
        if (TrackButton(hwnd, hit)) {
            const WPARAM command = hit == HTMINBUTTON   ? SC_MINIMIZE
                                   : hit == HTMAXBUTTON ? MaximizeOrRestore(hwnd)
                                                        : SC_CLOSE;
            SendMessageW(hwnd, WM_SYSCOMMAND, command, lParam);
        }
        break;
    default:
        if (hit >= HTLEFT && hit <= HTBOTTOMRIGHT && (style & WS_THICKFRAME))
            SendMessageW(hwnd, WM_SYSCOMMAND, SC_SIZE + static_cast<WPARAM>(hit - HTLEFT + 1),
                         lParam);
        break;
    }
    return 0;
}

LRESULT OnNcLButtonDblClk(HWND hwnd, UINT, WPARAM wParam, LPARAM lParam) {
    const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
    if (wParam == HTCAPTION && (style & WS_MAXIMIZEBOX))
        SendMessageW(hwnd, WM_SYSCOMMAND, MaximizeOrRestore(hwnd), lParam);
    else if (wParam == HTSYSMENU && (style & WS_SYSMENU))
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
    return 0;
}

LRESULT OnSysCommand(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const WPARAM command = wParam & 0xFFF0;
    if (command == SC_MOVE || command == SC_SIZE) {
        // The low bits name the edge (SC_SIZE) or the caption (SC_MOVE) the mouse pressed;
        // without them the command came from the keyboard or the system menu.
        const int low = static_cast<int>(wParam & 0x000F);
        TrackFrame(hwnd, command == SC_SIZE ? low : 0, low != 0);
        return 0;
    }
    return g_coreSysCommand ? g_coreSysCommand(hwnd, message, wParam, lParam) : 0;
}

// Alt+F4 closes the top-level window; other system keys go on as before.
LRESULT OnSystemKey(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SYSKEYDOWN && wParam == VK_F4) {
        if (HWND root = GetAncestor(hwnd, GA_ROOT))
            SendMessageW(root, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    }
    return g_nextSystemKey ? g_nextSystemKey(hwnd, message, wParam, lParam) : 0;
}

} // namespace

void InstallFrameTracking(WindowManager& manager) {
    manager.SetDefaultHandler(WM_NCLBUTTONDOWN, OnNcLButtonDown);
    manager.SetDefaultHandler(WM_NCLBUTTONDBLCLK, OnNcLButtonDblClk);
    g_coreSysCommand = manager.SetDefaultHandler(WM_SYSCOMMAND, OnSysCommand);
    g_nextSystemKey = manager.SetDefaultHandler(WM_SYSKEYDOWN, OnSystemKey);
}

} // namespace platform::gui::input
