// Sending: a window of the calling thread gets the message at once; another thread's window
// gets it when that thread looks at its queue, while the sender waits (see send_message.cpp).
#include "platform/gui/window_manager.h"
#include "platform/kernel/kernel.h"

using platform::gui::Window;
using platform::gui::WindowManager;

namespace {

// The default value is the answer for a handle that names no window: not ok, not timed out, result
// 0.
struct Outcome {
    bool ok = false;
    bool timedOut = false;
    LRESULT result = 0;
};

// Callers turn the outcome into their own error codes; `flags` and `deadline` matter only when the
// message goes to another thread.
Outcome Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags,
             std::optional<LONGLONG> deadline) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = manager.FindLocked(hwnd);
    if (window == nullptr)
        return {};
    if (window->threadId == GetCurrentThreadId() || !window->queue) {
        // The procedure is copied while the lock is held, since `window` may not be used after the
        // unlock. The call itself runs unlocked because a procedure may send messages or look up
        // windows, which takes the lock again.
        const WNDPROC proc = window->proc;
        guard.unlock();
        return Outcome{true, false, CallWindowProcW(proc, hwnd, message, wParam, lParam)};
    }
    // SendToThread gets the guard because it releases the lock while it waits and takes it again
    // afterwards.
    const auto sent =
        manager.SendToThread(guard, window, message, wParam, lParam, flags, deadline, nullptr);
    return Outcome{sent.delivered, sent.timedOut, sent.result};
}

// The top-level windows, for a broadcast.
std::vector<HWND> TopLevelWindows() {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    // A copy of the list lets the broadcast loops run without the lock; a window destroyed in
    // between simply fails its lookup in Send.
    return manager.FindLocked(manager.Desktop())->children;
}

} // namespace

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    if (hWnd == HWND_BROADCAST) {
        for (HWND top : TopLevelWindows())
            Send(top, Msg, wParam, lParam, SMTO_NORMAL, std::nullopt);
        return 0;
    }
    const Outcome outcome = Send(hWnd, Msg, wParam, lParam, SMTO_NORMAL, std::nullopt);
    if (!outcome.ok)
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return outcome.result;
}

LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags,
                            UINT uTimeout, PDWORD_PTR lpdwResult) {
    auto& scheduler = platform::kernel::CurrentScheduler();
    // The timeout becomes one absolute time, so a broadcast shares it among its windows: of 200
    // ms, a first window that takes 150 leaves 50 for the others.
    const LONGLONG deadline =
        scheduler.Now() + static_cast<LONGLONG>(uTimeout) * platform::sched::kTicksPerMillisecond;
    if (hWnd == HWND_BROADCAST) {
        for (HWND top : TopLevelWindows())
            Send(top, Msg, wParam, lParam, fuFlags, deadline);
        return TRUE;
    }
    const Outcome outcome = Send(hWnd, Msg, wParam, lParam, fuFlags, deadline);
    // On failure `lpdwResult` stays unwritten, and the last error tells a timeout from a window
    // that is missing or whose thread ended.
    if (!outcome.ok) {
        SetLastError(outcome.timedOut ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwResult != nullptr)
        *lpdwResult = static_cast<DWORD_PTR>(outcome.result);
    return TRUE;
}

BOOL SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    Window* window = manager.RequireLocked(hWnd);
    if (window == nullptr)
        return FALSE;
    // A window of the calling thread gets even a notification at once, and its result is dropped.
    if (window->threadId == GetCurrentThreadId() || !window->queue) {
        const WNDPROC proc = window->proc;
        guard.unlock();
        CallWindowProcW(proc, hWnd, Msg, wParam, lParam);
        return TRUE;
    }
    if (!manager.NotifyThread(window, Msg, wParam, lParam, nullptr)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL ReplyMessage(LRESULT lResult) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto queue = manager.CurrentQueueLocked();
    if (!queue || queue->handling.empty())
        return FALSE;
    // `handling` is a stack that HandleSentMessages pushes before it calls a procedure and pops
    // after it, so the back is the innermost message when sends are nested.
    auto& sent = *queue->handling.back();
    if (sent.notify || sent.done)
        return FALSE;
    platform::gui::AnswerSent(sent, lResult, false);
    return TRUE;
}

BOOL InSendMessage() {
    return InSendMessageEx(nullptr) != ISMEX_NOSEND ? TRUE : FALSE;
}

DWORD InSendMessageEx(LPVOID) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto queue = manager.CurrentQueueLocked();
    if (!queue || queue->handling.empty())
        return ISMEX_NOSEND;
    const auto& sent = *queue->handling.back();
    // A direct call from Send does not enter `handling`, so by itself it reports ISMEX_NOSEND; a
    // message from another thread that was already answered gives ISMEX_SEND | ISMEX_REPLIED.
    return (sent.notify ? ISMEX_NOTIFY : ISMEX_SEND) | (sent.done ? ISMEX_REPLIED : 0);
}
