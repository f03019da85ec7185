// Posting: messages queued for a window's thread or a thread, the quit message, and
// registered message numbers.
#include "platform/base/wide_string.h"
#include "platform/gui/window_manager.h"

using platform::gui::ThreadQueue;
using platform::gui::Window;
using platform::gui::WindowManager;

namespace {

// System messages whose parameters point to data: only sending can carry them.
bool SendOnly(UINT message, WPARAM wParam) {
    switch (message) {
    case WM_CREATE:
    case WM_NCCREATE:
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETMINMAXINFO:
    case WM_WINDOWPOSCHANGING:
    case WM_WINDOWPOSCHANGED:
    case WM_NCCALCSIZE:
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
        return true;
    case WM_DEVICECHANGE:
        // The device events (0x8000 and up) carry a broadcast record.
        return (wParam & 0x8000) != 0;
    default:
        return false;
    }
}

BOOL Queue(ThreadQueue& queue, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
           POINT cursor) {
    if (SendOnly(message, wParam)) {
        SetLastError(ERROR_MESSAGE_SYNC_ONLY);
        return FALSE;
    }
    if (queue.posted.size() >= QX_POSTED_MESSAGE_LIMIT) {
        SetLastError(ERROR_NOT_ENOUGH_QUOTA);
        return FALSE;
    }
    queue.posted.push_back(MSG{hwnd, message, wParam, lParam, GetTickCount(), cursor});
    queue.Wake(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
    return TRUE;
}

} // namespace

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == nullptr)
        return PostThreadMessageW(GetCurrentThreadId(), Msg, wParam, lParam);
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    if (hWnd == HWND_BROADCAST) {
        const Window* desktop = manager.FindLocked(manager.Desktop());
        for (HWND top : desktop->children)
            if (const Window* window = manager.FindLocked(top); window && window->queue)
                Queue(*window->queue, top, Msg, wParam, lParam, manager.CursorPosLocked());
        return TRUE;
    }
    const Window* window = manager.FindLocked(hWnd);
    if (window == nullptr || (window->queue && window->queue->ended)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    if (!window->queue)
        return TRUE; // the desktop takes and drops what is posted to it
    return Queue(*window->queue, hWnd, Msg, wParam, lParam, manager.CursorPosLocked());
}

BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    if (idThread == GetCurrentThreadId())
        manager.CurrentQueueLocked();
    const auto queue = manager.QueueOfLocked(idThread);
    if (!queue || queue->ended) {
        SetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    return Queue(*queue, nullptr, Msg, wParam, lParam, manager.CursorPosLocked());
}

void PostQuitMessage(int nExitCode) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto queue = manager.RequireQueueLocked("PostQuitMessage");
    queue->quit = true;
    queue->quitCode = nExitCode;
    queue->Wake(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE);
}

UINT RegisterWindowMessageW(LPCWSTR lpString) {
    if (lpString == nullptr || lpString[0] == 0 ||
        platform::base::WideLengthBounded(lpString, 256) > 255) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    return manager.Classes().AddAtom(lpString);
}
