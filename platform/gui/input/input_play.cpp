// Playing the user's mouse and keyboard: each input becomes the message Windows would queue
// for the window under the pointer (or the capture, or the focus), after hit testing,
// WM_SETCURSOR and click activation.
#include <vector>

#include "platform/gui/gdi/system_params.h"
#include "platform/gui/input/input_state.h"
#include "platform/gui/paint/paint_state.h"
#include "platform/gui/window_manager.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/sysinfoapi.h"
#include "platform/win32/winerror.h"

using namespace platform::gui;
using namespace platform::gui::input;

namespace platform::gui::input {
HWND ActivateByClick(HWND topLevel);
} // namespace platform::gui::input

namespace {

// Whether a window's shape (rectangle and window region) holds a screen point (lock held).
bool Holds(WindowManager& manager, Window& window, POINT screen) {
    const RECT r = manager.ScreenRectLocked(window);
    if (!PtInRect(&r, screen))
        return false;
    const auto& slot = window.layers[static_cast<std::size_t>(WindowLayer::Paint)];
    const auto* data = static_cast<const paint::PaintData*>(slot.get());
    return !data || !data->windowRegion ||
           data->windowRegion->Contains(screen.x - r.left, screen.y - r.top);
}

// The deepest visible, enabled child of `parent` at the point (lock held).
HWND Deepest(WindowManager& manager, Window& parent, POINT screen) {
    for (HWND handle : parent.children) {
        Window* child = manager.FindLocked(handle);
        if (!child || !(child->style & WS_VISIBLE) || !Holds(manager, *child, screen))
            continue;
        if (child->style & WS_DISABLED)
            return parent.handle;
        return Deepest(manager, *child, screen);
    }
    return parent.handle;
}

// The windows under a point in the order the mouse tries them (lock held): within a window,
// its visible children holding the point from the top of the z-order down, each with its own
// children first, then the window itself. A disabled child ends the search at its parent.
void HitOrder(WindowManager& manager, Window& window, POINT screen, std::vector<HWND>& out) {
    for (HWND handle : window.children) {
        Window* child = manager.FindLocked(handle);
        if (!child || !(child->style & WS_VISIBLE) || !Holds(manager, *child, screen))
            continue;
        if (child->style & WS_DISABLED)
            break;
        HitOrder(manager, *child, screen, out);
    }
    out.push_back(window.handle);
}

std::vector<HWND> HitOrder(POINT screen) {
    std::vector<HWND> order;
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* desktop = manager.FindLocked(manager.Desktop());
    for (HWND handle : desktop->children) {
        Window* top = manager.FindLocked(handle);
        if (top && (top->style & WS_VISIBLE) && Holds(manager, *top, screen)) {
            HitOrder(manager, *top, screen, order);
            break;
        }
    }
    return order;
}

struct Target {
    HWND hwnd = nullptr;
    DWORD thread = 0;
    POINT client{}; // the point in the window's client coordinates
    UINT classStyle = 0;
};

Target TargetOf(HWND hwnd, POINT screen) {
    Target t;
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = manager.FindLocked(hwnd);
    if (!window)
        return t;
    t.hwnd = hwnd;
    t.thread = window->threadId;
    const POINT origin = manager.ClientOriginLocked(*window);
    t.client = POINT{screen.x - origin.x, screen.y - origin.y};
    t.classStyle = window->windowClass ? window->windowClass->style : 0;
    return t;
}

WPARAM MouseKeys() {
    std::lock_guard<std::mutex> guard(InputLock());
    const BYTE* k = State().syncKeys;
    WPARAM flags = 0;
    if (k[VK_LBUTTON] & 0x80)
        flags |= MK_LBUTTON;
    if (k[VK_RBUTTON] & 0x80)
        flags |= MK_RBUTTON;
    if (k[VK_MBUTTON] & 0x80)
        flags |= MK_MBUTTON;
    if (k[VK_SHIFT] & 0x80)
        flags |= MK_SHIFT;
    if (k[VK_CONTROL] & 0x80)
        flags |= MK_CONTROL;
    return flags;
}

void Post(const Target& t, UINT message, WPARAM wParam, LPARAM lParam, POINT screen) {
    WindowManager::Current().PostInput(
        t.thread, MSG{t.hwnd, message, wParam, lParam, GetTickCount(), screen});
}

void SetKey(UINT vk, bool down, bool* wasDown = nullptr, bool synchronous = false) {
    std::lock_guard<std::mutex> guard(InputLock());
    UpdateKey(State().keys, vk, down, wasDown);
    if (synchronous)
        UpdateKey(State().syncKeys, vk, down, nullptr);
}

// Leaves the tracked window when the pointer is no longer where it was tracked.
void CheckLeave(HWND under, LRESULT hit) {
    InputState::Tracking tracking;
    {
        std::lock_guard<std::mutex> guard(InputLock());
        tracking = State().tracking;
        if (!tracking.hwnd)
            return;
        const bool inside =
            under == tracking.hwnd && (hit == HTCLIENT || (tracking.flags & TME_NONCLIENT));
        if (inside)
            return;
        State().tracking = {};
    }
    const Target t = TargetOf(tracking.hwnd, POINT{});
    if (t.hwnd)
        Post(t, (tracking.flags & TME_NONCLIENT) ? 0x02A2 /* WM_NCMOUSELEAVE */ : WM_MOUSELEAVE, 0,
             0, POINT{});
}

// One mouse event at a screen point: `button` 0 for a move, 1-3 for left, right, middle.
void PlayMouse(POINT screen, int button, bool down, int wheel) {
    auto& manager = WindowManager::Current();
    manager.SetCursorPos(screen);
    static const UINT kVk[4] = {0, VK_LBUTTON, VK_RBUTTON, VK_MBUTTON};
    if (button)
        SetKey(kVk[button], down, nullptr, true);
    if (wheel) {
        HWND focus = GetFocus();
        if (!focus)
            focus = GetActiveWindow();
        const Target t = TargetOf(focus, screen);
        if (t.hwnd)
            Post(t, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), wheel), MAKELPARAM(screen.x, screen.y),
                 screen);
        return;
    }
    const HWND capture = GetCapture();
    HWND under = capture;
    LRESULT hit = HTCLIENT;
    if (!capture) {
        // A window transparent to the mouse (a group box, a plain static) leaves the input to
        // the windows beneath it: siblings lower in the z-order, then its parent.
        for (HWND candidate : HitOrder(screen)) {
            if (!IsWindow(candidate))
                continue;
            under = candidate;
            hit = SendMessageW(candidate, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
            if (hit != HTTRANSPARENT)
                break;
        }
    }
    if (!under)
        return;
    CheckLeave(under, hit);
    static const UINT kDown[4] = {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN};
    static const UINT kUp[4] = {WM_MOUSEMOVE, WM_LBUTTONUP, WM_RBUTTONUP, WM_MBUTTONUP};
    UINT message = down ? kDown[button] : kUp[button];
    if (!capture && (button == 0 || down))
        SendMessageW(under, WM_SETCURSOR, reinterpret_cast<WPARAM>(under),
                     MAKELPARAM(hit, message));
    if (down && button) {
        const HWND root = GetAncestor(under, GA_ROOT);
        if (root && root != GetActiveWindow()) {
            const LRESULT how = SendMessageW(
                under, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(root), MAKELPARAM(hit, message));
            if (how == MA_ACTIVATE || how == MA_ACTIVATEANDEAT)
                ActivateByClick(root);
            if (how == MA_ACTIVATEANDEAT || how == MA_NOACTIVATEANDEAT)
                return;
        }
    }
    const Target t = TargetOf(under, screen);
    if (!t.hwnd)
        return;
    const bool client = hit == HTCLIENT;
    if (down && button) {
        // A second press of the same button on the same window, soon and close enough, is a
        // double click (in the client area only for classes that ask for it).
        const DWORD now = GetTickCount();
        const LONG dx = GetSystemMetrics(SM_CXDOUBLECLK) / 2,
                   dy = GetSystemMetrics(SM_CYDOUBLECLK) / 2;
        std::lock_guard<std::mutex> guard(InputLock());
        InputState::Click& last = State().lastClick;
        const bool again =
            last.message == message && last.hwnd == under && last.nonClient == !client &&
            now - last.time <= State().doubleClickTime && std::abs(screen.x - last.at.x) <= dx &&
            std::abs(screen.y - last.at.y) <= dy;
        if (again && (!client || (t.classStyle & CS_DBLCLKS))) {
            last = {};
            message += WM_LBUTTONDBLCLK - WM_LBUTTONDOWN;
        } else {
            last = InputState::Click{message, under, now, screen, !client};
        }
    }
    if (client)
        Post(t, message, MouseKeys(), MAKELPARAM(t.client.x, t.client.y), screen);
    else
        Post(t, message + (WM_NCMOUSEMOVE - WM_MOUSEMOVE), static_cast<WPARAM>(hit),
             MAKELPARAM(screen.x, screen.y), screen);
}

void PlayKey(UINT vk, bool down) {
    bool wasDown = false;
    SetKey(vk, down, &wasDown);
    HWND target = GetFocus();
    if (!target)
        target = GetActiveWindow();
    const Target t = TargetOf(target, WindowManager::Current().CursorPos());
    if (!t.hwnd)
        return;
    const bool alt = GetAsyncKeyState(VK_MENU) < 0, control = GetAsyncKeyState(VK_CONTROL) < 0;
    const bool system = (alt && !control) || vk == VK_F10 || vk == VK_MENU;
    const UINT message =
        down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
    LPARAM lParam = 1;
    if (alt)
        lParam |= 1 << 29;
    if (wasDown || !down)
        lParam |= 1 << 30;
    if (!down)
        lParam |= static_cast<LPARAM>(1u << 31);
    Post(t, message, vk, lParam, WindowManager::Current().CursorPos());
}

} // namespace

HWND WindowFromPoint(POINT Point) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* desktop = manager.FindLocked(manager.Desktop());
    for (HWND handle : desktop->children) {
        Window* top = manager.FindLocked(handle);
        if (top && (top->style & WS_VISIBLE) && Holds(manager, *top, Point))
            return Deepest(manager, *top, Point);
    }
    return nullptr;
}

HWND ChildWindowFromPoint(HWND hWndParent, POINT Point) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* parent = manager.FindLocked(hWndParent);
    if (!parent)
        return nullptr;
    // The point is in the parent's client coordinates.
    const POINT origin = manager.ClientOriginLocked(*parent);
    const POINT screen{Point.x + origin.x, Point.y + origin.y};
    const RECT r = manager.ScreenRectLocked(*parent);
    if (!PtInRect(&r, screen))
        return nullptr;
    for (HWND handle : parent->children) {
        Window* child = manager.FindLocked(handle);
        if (child && Holds(manager, *child, screen))
            return handle;
    }
    return hWndParent;
}

BOOL TrackMouseEvent(LPTRACKMOUSEEVENT lpEventTrack) {
    if (!lpEventTrack || lpEventTrack->cbSize != sizeof(TRACKMOUSEEVENT) ||
        (lpEventTrack->dwFlags & TME_HOVER)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(InputLock());
    InputState::Tracking& tracking = State().tracking;
    if (lpEventTrack->dwFlags & TME_QUERY) {
        lpEventTrack->dwFlags = tracking.flags;
        lpEventTrack->hwndTrack = tracking.hwnd;
        lpEventTrack->dwHoverTime = 0;
        return TRUE;
    }
    if (lpEventTrack->dwFlags & TME_CANCEL) {
        if (tracking.hwnd == lpEventTrack->hwndTrack)
            tracking = {};
        return TRUE;
    }
    if (!IsWindow(lpEventTrack->hwndTrack))
        return FALSE;
    tracking = InputState::Tracking{lpEventTrack->hwndTrack, lpEventTrack->dwFlags};
    return TRUE;
}

UINT SendInput(UINT cInputs, LPINPUT pInputs, int cbSize) {
    if (!pInputs || cbSize != static_cast<int>(sizeof(INPUT)))
        return 0;
    for (UINT i = 0; i < cInputs; ++i) {
        const INPUT& in = pInputs[i];
        if (in.type == INPUT_KEYBOARD) {
            PlayKey(in.ki.wVk, !(in.ki.dwFlags & KEYEVENTF_KEYUP));
            continue;
        }
        if (in.type != INPUT_MOUSE)
            return i;
        const MOUSEINPUT& m = in.mi;
        POINT at = WindowManager::Current().CursorPos();
        if (m.dwFlags & MOUSEEVENTF_MOVE) {
            at = (m.dwFlags & MOUSEEVENTF_ABSOLUTE) ? POINT{m.dx, m.dy}
                                                    : POINT{at.x + m.dx, at.y + m.dy};
            PlayMouse(at, 0, false, 0);
        }
        const std::pair<DWORD, std::pair<int, bool>> buttons[] = {
            {MOUSEEVENTF_LEFTDOWN, {1, true}},   {MOUSEEVENTF_LEFTUP, {1, false}},
            {MOUSEEVENTF_RIGHTDOWN, {2, true}},  {MOUSEEVENTF_RIGHTUP, {2, false}},
            {MOUSEEVENTF_MIDDLEDOWN, {3, true}}, {MOUSEEVENTF_MIDDLEUP, {3, false}},
        };
        for (const auto& [flag, action] : buttons)
            if (m.dwFlags & flag)
                PlayMouse(at, action.first, action.second, 0);
        if (m.dwFlags & MOUSEEVENTF_WHEEL)
            PlayMouse(at, 0, false, static_cast<int>(static_cast<LONG>(m.mouseData)));
    }
    return cInputs;
}

BOOL SetCursorPos(int X, int Y) {
    PlayMouse(POINT{X, Y}, 0, false, 0);
    return TRUE;
}
