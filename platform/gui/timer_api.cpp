// Window and thread timers. A timer lives in its thread's queue; GetMessageW makes its
// WM_TIMER when it is due and nothing else waits (queue_reader.cpp).
#include <algorithm>

#include "platform/gui/window_manager.h"
#include "platform/kernel/kernel.h"

using platform::gui::QueueTimer;
using platform::gui::WindowManager;

namespace {

// Thread timers (no window) get ids of their own, never 0.
UINT_PTR gNextThreadTimer = 0x7FF0;

} // namespace

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto queue = manager.RequireQueueLocked("SetTimer");
    if (hWnd != nullptr) {
        const auto* window = manager.RequireLocked(hWnd);
        if (window == nullptr)
            return 0;
        if (window->threadId != queue->threadId) {
            SetLastError(ERROR_ACCESS_DENIED);
            return 0;
        }
    }
    const UINT elapse = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
    auto it = std::find_if(queue->timers.begin(), queue->timers.end(), [&](const QueueTimer& t) {
        return t.hwnd == hWnd && t.id == nIDEvent && (hWnd != nullptr || nIDEvent != 0);
    });
    if (it == queue->timers.end()) {
        QueueTimer timer;
        timer.hwnd = hWnd;
        timer.id = hWnd != nullptr ? nIDEvent : gNextThreadTimer++;
        queue->timers.push_back(timer);
        it = std::prev(queue->timers.end());
    }
    // Setting a timer again restarts it; a WM_TIMER it had waiting goes.
    const LONGLONG period = static_cast<LONGLONG>(elapse) * platform::sched::kTicksPerMillisecond;
    it->proc = lpTimerFunc;
    it->period = period;
    it->due = platform::kernel::CurrentScheduler().Now() + period;
    it->expired = false;
    if (hWnd != nullptr)
        return it->id != 0 ? it->id : 1;
    return it->id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto queue = manager.RequireQueueLocked("KillTimer");
    const auto removed = std::erase_if(
        queue->timers, [&](const QueueTimer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
    if (removed == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}
