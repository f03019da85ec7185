// Taking messages: GetMessageW waits, PeekMessageW looks, WaitMessage and
// MsgWaitForMultipleObjectsEx wait for something new in the queue.
#include <vector>

#include "platform/gui/queue_reader.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object_manager.h"
#include "platform/win32/object_access.h"
#include "platform/win32/user_thread.h"

using platform::gui::MessageFilter;
using platform::gui::ThreadQueue;
using platform::gui::WindowManager;

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(-1);

// A filter window must be one of the calling thread's.
bool ValidFilter(WindowManager& manager, const ThreadQueue& queue, HWND hwnd) {
    if (hwnd == nullptr || hwnd == kThreadMessagesOnly)
        return true;
    const auto* window = manager.FindLocked(hwnd);
    return window != nullptr && window->threadId == queue.threadId;
}

// Waits until the queue changes or the next timer is due.
void WaitForQueue(WindowManager::Guard& guard, ThreadQueue& queue, std::optional<LONGLONG> deadline,
                  const char* reason) {
    guard.unlock();
    const auto waited =
        platform::kernel::CurrentScheduler().WaitOne(&queue.wake.Header, deadline, reason, true);
    if (waited.status == platform::sched::WaitStatus::Terminated)
        platform::win32::UserThread::EndHere();
    guard.lock();
}

// The objects behind the handles of a wait, referenced while it lasts.
class WaitObjects {
public:
    WaitObjects(DWORD count, const HANDLE* handles) {
        for (DWORD i = 0; i < count; ++i) {
            platform::kernel::ObjectHeader* object = nullptr;
            const NTSTATUS status = platform::kernel::ReferenceByHandle(
                handles[i], SYNCHRONIZE, nullptr, platform::win32::CallerMode(), &object);
            if (NT_SUCCESS(status) && object->type->Waitable == nullptr) {
                platform::kernel::Objects().Dereference(object);
                platform::win32::SetLastNtStatus(STATUS_OBJECT_TYPE_MISMATCH);
                return;
            }
            if (!NT_SUCCESS(status)) {
                platform::win32::SetLastNtStatus(status);
                return;
            }
            referenced_.push_back(object);
            headers_.push_back(object->type->Waitable(object->body));
        }
        valid_ = true;
    }
    ~WaitObjects() { Release(); }
    void Release() {
        for (auto* object : referenced_)
            platform::kernel::Objects().Dereference(object);
        referenced_.clear();
    }
    WaitObjects(const WaitObjects&) = delete;
    WaitObjects& operator=(const WaitObjects&) = delete;

    bool Valid() const { return valid_; }
    std::vector<platform::sched::DispatcherHeader*>& Headers() { return headers_; }

private:
    std::vector<platform::kernel::ObjectHeader*> referenced_;
    std::vector<platform::sched::DispatcherHeader*> headers_;
    bool valid_ = false;
};

} // namespace

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto queue = manager.RequireQueueLocked("GetMessageW");
    if (lpMsg == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if (!ValidFilter(manager, *queue, hWnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return -1;
    }
    const MessageFilter filter{hWnd, wMsgFilterMin, wMsgFilterMax, 0};
    for (;;) {
        if (TakeMessage(manager, guard, queue, filter, true, lpMsg))
            return lpMsg->message == WM_QUIT ? FALSE : TRUE;
        WaitForQueue(guard, *queue, platform::gui::UpdateTimers(*queue), "GetMessageW");
    }
}

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto queue = manager.RequireQueueLocked("PeekMessageW");
    if (lpMsg == nullptr || !ValidFilter(manager, *queue, hWnd)) {
        SetLastError(lpMsg == nullptr ? ERROR_INVALID_PARAMETER : ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    const MessageFilter filter{hWnd, wMsgFilterMin, wMsgFilterMax, wRemoveMsg >> 16};
    return TakeMessage(manager, guard, queue, filter, (wRemoveMsg & PM_REMOVE) != 0, lpMsg) ? TRUE
                                                                                            : FALSE;
}

BOOL WaitMessage() {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto queue = manager.RequireQueueLocked("WaitMessage");
    for (;;) {
        manager.HandleSentMessages(guard, queue);
        const auto next = platform::gui::UpdateTimers(*queue);
        if (queue->changed != 0)
            return TRUE;
        WaitForQueue(guard, *queue, next, "WaitMessage");
    }
}

DWORD GetQueueStatus(UINT flags) {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto queue = manager.RequireQueueLocked("GetQueueStatus");
    const DWORD waiting = platform::gui::WaitingBits(manager, *queue) & flags;
    const DWORD changed = queue->changed & flags;
    queue->changed &= ~flags;
    return (waiting << 16) | changed;
}

LONG GetMessageTime() {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    return manager.RequireQueueLocked("GetMessageTime")->messageTime;
}

DWORD GetMessagePos() {
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    return manager.RequireQueueLocked("GetMessagePos")->messagePos;
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll,
                                DWORD dwMilliseconds, DWORD dwWakeMask) {
    return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask,
                                       fWaitAll ? MWMO_WAITALL : 0);
}

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds,
                                  DWORD dwWakeMask, DWORD dwFlags) {
    constexpr DWORD kFlags = MWMO_WAITALL | MWMO_ALERTABLE | MWMO_INPUTAVAILABLE;
    if (nCount >= MAXIMUM_WAIT_OBJECTS || (nCount > 0 && pHandles == nullptr) ||
        (dwFlags & ~kFlags) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    WaitObjects objects(nCount, pHandles);
    if (!objects.Valid())
        return WAIT_FAILED;
    auto& scheduler = platform::kernel::CurrentScheduler();
    std::optional<LONGLONG> deadline;
    if (dwMilliseconds != INFINITE)
        deadline = scheduler.Now() + dwMilliseconds * platform::sched::kTicksPerMillisecond;
    auto& manager = WindowManager::Current();
    auto guard = manager.Lock();
    const auto queue = manager.RequireQueueLocked("MsgWaitForMultipleObjectsEx");
    std::vector<platform::sched::DispatcherHeader*> headers = objects.Headers();
    headers.push_back(&queue->wake.Header);
    const bool all = (dwFlags & MWMO_WAITALL) != 0;
    const bool alertable = (dwFlags & MWMO_ALERTABLE) != 0;
    for (;;) {
        const auto nextTimer = platform::gui::UpdateTimers(*queue);
        // New input since the thread last looked, or with MWMO_INPUTAVAILABLE any waiting.
        const DWORD ready = (dwFlags & MWMO_INPUTAVAILABLE)
                                ? platform::gui::WaitingBits(manager, *queue) | queue->changed
                                : queue->changed;
        if (!all && (ready & dwWakeMask) != 0)
            return WAIT_OBJECT_0 + nCount;
        std::optional<LONGLONG> until = deadline;
        if ((dwWakeMask & QS_TIMER) && nextTimer && (!until || *nextTimer < *until))
            until = nextTimer;
        guard.unlock();
        const auto waited = scheduler.Wait(
            headers, all ? platform::sched::WaitType::All : platform::sched::WaitType::Any, until,
            alertable, "MsgWaitForMultipleObjectsEx", true);
        if (waited.status == platform::sched::WaitStatus::Terminated) {
            objects.Release(); // the rest of the stack never runs
            platform::win32::UserThread::EndHere();
        }
        guard.lock();
        switch (waited.status) {
        case platform::sched::WaitStatus::Satisfied:
            if (all || waited.index < nCount)
                return WAIT_OBJECT_0 + (all ? 0 : waited.index);
            break; // the queue changed: look again
        case platform::sched::WaitStatus::Abandoned: // a mutex its owner left (never the queue)
            return WAIT_ABANDONED_0 + (all ? 0 : waited.index);
        case platform::sched::WaitStatus::Alerted:
            guard.unlock();
            if (platform::win32::UserThread::DeliverApcs() > 0)
                return WAIT_IO_COMPLETION;
            guard.lock();
            break;
        case platform::sched::WaitStatus::Timeout:
            if (deadline && scheduler.Now() >= *deadline)
                return WAIT_TIMEOUT;
            break; // a timer became due
        case platform::sched::WaitStatus::Invalid:
        case platform::sched::WaitStatus::Terminated: // ended above
            SetLastError(ERROR_INVALID_PARAMETER);
            return WAIT_FAILED;
        }
    }
}
