// Capture, focus and activation, with the messages Windows sends when they change.
#include "platform/gui/input/input_state.h"
#include "platform/gui/window_manager.h"

using namespace platform::gui;
using namespace platform::gui::input;

namespace {

template <class T>
T Read(T InputState::*field) {
    std::lock_guard<std::mutex> guard(InputLock());
    return State().*field;
}

template <class T>
T Exchange(T InputState::*field, T value) {
    std::lock_guard<std::mutex> guard(InputLock());
    T old = State().*field;
    State().*field = value;
    return old;
}

// The top-level window of a window (itself when it is one).
HWND RootOf(HWND hwnd) {
    return GetAncestor(hwnd, GA_ROOT);
}

// Activates a top-level window: the one losing activation hears it first.
HWND Activate(HWND hwnd, WPARAM how) {
    if (hwnd && !IsWindow(hwnd))
        return nullptr;
    const HWND old = Exchange(&InputState::active, hwnd);
    if (old == hwnd)
        return old;
    if (old && IsWindow(old)) {
        SendMessageW(old, WM_NCACTIVATE, FALSE, 0);
        SendMessageW(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    }
    if (hwnd) {
        SendMessageW(hwnd, WM_NCACTIVATE, TRUE, 0);
        SendMessageW(hwnd, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(old));
    }
    return old;
}

} // namespace

namespace platform::gui::input {

HWND ActivateByClick(HWND topLevel) {
    return Activate(topLevel, WA_CLICKACTIVE);
}

} // namespace platform::gui::input

HWND SetCapture(HWND hWnd) {
    const HWND old = Exchange(&InputState::capture, hWnd);
    if (old && old != hWnd)
        SendMessageW(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hWnd));
    return old;
}

BOOL ReleaseCapture() {
    const HWND old = Exchange(&InputState::capture, static_cast<HWND>(nullptr));
    if (old)
        SendMessageW(old, WM_CAPTURECHANGED, 0, 0);
    return TRUE;
}

HWND GetCapture() {
    return Read(&InputState::capture);
}

HWND SetFocus(HWND hWnd) {
    if (hWnd && !IsWindow(hWnd))
        return nullptr;
    const HWND current = Read(&InputState::focus);
    if (current == hWnd)
        return current;
    // Focus comes with activation of the window's top-level window.
    if (hWnd) {
        const HWND root = RootOf(hWnd);
        if (root != Read(&InputState::active))
            Activate(root, WA_ACTIVE);
        if (Read(&InputState::focus) == hWnd)
            return current;
    }
    const HWND old = Exchange(&InputState::focus, hWnd);
    if (old && IsWindow(old))
        SendMessageW(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hWnd), 0);
    if (hWnd)
        SendMessageW(hWnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
    return old;
}

HWND GetFocus() {
    return Read(&InputState::focus);
}

HWND SetActiveWindow(HWND hWnd) {
    return Activate(hWnd ? RootOf(hWnd) : nullptr, WA_ACTIVE);
}

HWND GetActiveWindow() {
    return Read(&InputState::active);
}

HWND GetLastActivePopup(HWND hWnd) {
    if (!IsWindow(hWnd))
        return nullptr;
    const HWND active = Read(&InputState::active);
    for (HWND owner = active ? GetWindow(active, GW_OWNER) : nullptr; owner != nullptr;
         owner = GetWindow(owner, GW_OWNER))
        if (owner == hWnd)
            return active;
    return hWnd;
}

BOOL SetForegroundWindow(HWND hWnd) {
    if (!IsWindow(hWnd))
        return FALSE;
    Activate(RootOf(hWnd), WA_ACTIVE);
    return TRUE;
}

HWND GetForegroundWindow() {
    return Read(&InputState::active);
}

HCURSOR SetCursor(HCURSOR hCursor) {
    return Exchange(&InputState::cursor, hCursor);
}

HCURSOR GetCursor() {
    return Read(&InputState::cursor);
}

BOOL GetCursorPos(LPPOINT lpPoint) {
    if (!lpPoint)
        return FALSE;
    *lpPoint = WindowManager::Current().CursorPos();
    return TRUE;
}

UINT GetDoubleClickTime() {
    return Read(&InputState::doubleClickTime);
}

BOOL SetDoubleClickTime(UINT uInterval) {
    Exchange(&InputState::doubleClickTime, uInterval == 0 ? 500u : uInterval);
    return TRUE;
}

namespace {

SHORT KeyState(const BYTE (&keys)[256], int vk) {
    if (vk < 0 || vk > 255)
        return 0;
    std::lock_guard<std::mutex> guard(InputLock());
    const BYTE k = keys[vk];
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

} // namespace

SHORT GetKeyState(int nVirtKey) {
    return KeyState(State().syncKeys, nVirtKey);
}

SHORT GetAsyncKeyState(int vKey) {
    return static_cast<SHORT>(KeyState(State().keys, vKey) & 0x8000);
}

BOOL GetKeyboardState(PBYTE lpKeyState) {
    if (!lpKeyState)
        return FALSE;
    std::lock_guard<std::mutex> guard(InputLock());
    std::copy(std::begin(State().syncKeys), std::end(State().syncKeys), lpKeyState);
    return TRUE;
}
