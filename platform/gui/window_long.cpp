// A window's values (GetWindowLongPtrW and SetWindowLongPtrW) and its text.
#include <algorithm>

#include "platform/base/wide_string.h"
#include "platform/gui/extra_bytes.h"
#include "platform/gui/window_manager.h"

using platform::gui::Window;
using platform::gui::WindowManager;

namespace {

LONG_PTR ReadValue(HWND hWnd, int nIndex, size_t size) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.RequireLocked(hWnd);
    if (window == nullptr)
        return 0;
    switch (nIndex) {
    case GWLP_WNDPROC:
        return reinterpret_cast<LONG_PTR>(window->proc);
    case GWLP_HINSTANCE:
        return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT:
        return reinterpret_cast<LONG_PTR>((window->style & WS_CHILD) ? window->parent
                                                                     : window->owner);
    case GWLP_ID:
        return static_cast<LONG_PTR>(window->id);
    case GWL_STYLE:
        return static_cast<LONG>(window->style);
    case GWL_EXSTYLE:
        return static_cast<LONG>(window->exStyle);
    case GWLP_USERDATA:
        return window->userData;
    default:
        break;
    }
    LONG_PTR value = 0;
    if (!platform::gui::ReadExtra(window->extra, nIndex, size, &value)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return value;
}

// A style change goes through WM_STYLECHANGING (the window may alter the new style) and
// WM_STYLECHANGED.
LONG_PTR ChangeStyle(WindowManager& manager, HWND hWnd, int nIndex, DWORD newStyle) {
    STYLESTRUCT styles{static_cast<DWORD>(ReadValue(hWnd, nIndex, sizeof(LONG))), newStyle};
    SendMessageW(hWnd, WM_STYLECHANGING, static_cast<WPARAM>(nIndex),
                 reinterpret_cast<LPARAM>(&styles));
    {
        auto guard = manager.Lock();
        Window* window = manager.FindLocked(hWnd);
        if (window == nullptr)
            return 0;
        (nIndex == GWL_STYLE ? window->style : window->exStyle) = styles.styleNew;
    }
    SendMessageW(hWnd, WM_STYLECHANGED, static_cast<WPARAM>(nIndex),
                 reinterpret_cast<LPARAM>(&styles));
    manager.Notify(
        WindowManager::WindowChange{WindowManager::WindowChange::Kind::StyleChanged, hWnd, {}});
    return static_cast<LONG>(styles.styleOld);
}

LONG_PTR WriteValue(HWND hWnd, int nIndex, LONG_PTR value, size_t size) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = manager.RequireLocked(hWnd);
    if (window == nullptr)
        return 0;
    // Another program's window keeps its procedure and values.
    if (window->processId != GetCurrentProcessId()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    LONG_PTR previous = 0;
    switch (nIndex) {
    case GWL_STYLE:
    case GWL_EXSTYLE:
        guard.unlock();
        return ChangeStyle(manager, hWnd, nIndex, static_cast<DWORD>(value));
    case GWLP_WNDPROC:
        previous = reinterpret_cast<LONG_PTR>(window->proc);
        window->proc = reinterpret_cast<WNDPROC>(value);
        return previous;
    case GWLP_HINSTANCE:
        previous = reinterpret_cast<LONG_PTR>(window->instance);
        window->instance = reinterpret_cast<HINSTANCE>(value);
        return previous;
    case GWLP_HWNDPARENT:
        // For a top-level window: its owner.
        previous = reinterpret_cast<LONG_PTR>(window->owner);
        if ((window->style & WS_CHILD) == 0)
            window->owner = reinterpret_cast<HWND>(value);
        return previous;
    case GWLP_ID:
        previous = static_cast<LONG_PTR>(window->id);
        window->id = static_cast<ULONG_PTR>(value);
        return previous;
    case GWLP_USERDATA:
        previous = window->userData;
        window->userData = value;
        return previous;
    default:
        break;
    }
    if (!platform::gui::ReadExtra(window->extra, nIndex, size, &previous) ||
        !platform::gui::WriteExtra(window->extra, nIndex, size, value)) {
        SetLastError(ERROR_INVALID_INDEX);
        return 0;
    }
    return previous;
}

// The stored text of another program's window (no message is sent there).
bool StoredText(HWND hWnd, std::u16string* text) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const Window* window = manager.FindLocked(hWnd);
    if (window == nullptr || window->processId == GetCurrentProcessId())
        return false;
    *text = window->text;
    return true;
}

} // namespace

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
    return ReadValue(hWnd, nIndex, sizeof(LONG_PTR));
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
    return WriteValue(hWnd, nIndex, dwNewLong, sizeof(LONG_PTR));
}

LONG GetWindowLongW(HWND hWnd, int nIndex) {
    return static_cast<LONG>(ReadValue(hWnd, nIndex, sizeof(LONG)));
}

LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
    return static_cast<LONG>(WriteValue(hWnd, nIndex, dwNewLong, sizeof(LONG)));
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
    if (!IsWindow(hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) != 0 ? TRUE
                                                                                      : FALSE;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
    if (lpString == nullptr || nMaxCount <= 0)
        return 0;
    std::u16string text;
    if (StoredText(hWnd, &text)) {
        const size_t count = std::min(text.size(), static_cast<size_t>(nMaxCount - 1));
        std::copy_n(text.begin(), count, lpString);
        lpString[count] = 0;
        return static_cast<int>(count);
    }
    lpString[0] = 0;
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXT, static_cast<WPARAM>(nMaxCount),
                                         reinterpret_cast<LPARAM>(lpString)));
}

int GetWindowTextLengthW(HWND hWnd) {
    std::u16string text;
    if (StoredText(hWnd, &text))
        return static_cast<int>(text.size());
    return static_cast<int>(SendMessageW(hWnd, WM_GETTEXTLENGTH, 0, 0));
}
