// Dispatching a taken message to its window procedure, translation, and the default window
// procedure (a table of handlers the layers extend, see default_procedure.cpp).
#include <algorithm>

#include "platform/gui/window_manager.h"

using platform::gui::WindowManager;

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (lpPrevWndFunc == nullptr)
        return 0;
    return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    const auto handler = WindowManager::Current().FindDefaultHandler(Msg);
    return handler != nullptr ? handler(hWnd, Msg, wParam, lParam) : 0;
}

BOOL TranslateMessage(const MSG* lpMsg) {
    if (lpMsg == nullptr)
        return FALSE;
    const auto translator = WindowManager::Current().GetTranslator();
    return translator != nullptr ? translator(lpMsg) : FALSE;
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
        // A timer routine runs only for a timer the thread set with it: a posted WM_TIMER
        // must not name code to run.
        const auto queue = manager.CurrentQueueLocked();
        const auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
        const bool set =
            queue && std::any_of(queue->timers.begin(), queue->timers.end(), [&](const auto& t) {
                return t.hwnd == lpMsg->hwnd && t.id == lpMsg->wParam && t.proc == proc;
            });
        if (set) {
            guard.unlock();
            proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
            return 0;
        }
    }
    if (lpMsg->hwnd == nullptr)
        return 0;
    const auto* window = manager.RequireLocked(lpMsg->hwnd);
    if (window == nullptr)
        return 0;
    if (window->threadId != GetCurrentThreadId()) {
        SetLastError(ERROR_WINDOW_OF_OTHER_THREAD);
        return 0;
    }
    const WNDPROC proc = window->proc;
    guard.unlock();
    return CallWindowProcW(proc, lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}
