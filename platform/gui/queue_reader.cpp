#include "platform/gui/queue_reader.h"

#include <algorithm>

#include "platform/kernel/kernel.h"

namespace platform::gui {
namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(-1);

bool InRange(const MessageFilter& filter, UINT message) {
    if (filter.first == 0 && filter.last == 0)
        return true;
    return message >= filter.first && message <= filter.last;
}

bool ForWindow(WindowManager& manager, const MessageFilter& filter, HWND hwnd) {
    if (filter.hwnd == nullptr)
        return true;
    if (filter.hwnd == kThreadMessagesOnly)
        return hwnd == nullptr;
    return hwnd == filter.hwnd || manager.IsDescendantLocked(filter.hwnd, hwnd);
}

bool Wants(const MessageFilter& filter, DWORD kind) {
    return filter.types == 0 || (filter.types & kind) != 0;
}

DWORD Now() {
    return GetTickCount();
}

bool TakeFrom(WindowManager& manager, std::deque<MSG>& list, const MessageFilter& filter,
              bool remove, MSG* out) {
    const auto it = std::find_if(list.begin(), list.end(), [&](const MSG& msg) {
        return InRange(filter, msg.message) && ForWindow(manager, filter, msg.hwnd);
    });
    if (it == list.end())
        return false;
    *out = *it;
    if (remove)
        list.erase(it);
    return true;
}

} // namespace

std::optional<LONGLONG> UpdateTimers(ThreadQueue& queue) {
    const LONGLONG now = kernel::CurrentScheduler().Now();
    std::optional<LONGLONG> next;
    for (QueueTimer& timer : queue.timers) {
        if (!timer.expired && timer.due <= now) {
            timer.expired = true;
            queue.changed |= QS_TIMER;
        }
        if (!timer.expired && (!next || timer.due < *next))
            next = timer.due;
    }
    return next;
}

DWORD WaitingBits(WindowManager& manager, ThreadQueue& queue) {
    UpdateTimers(queue);
    DWORD bits = 0;
    if (!queue.posted.empty())
        bits |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
    if (!queue.incoming.empty())
        bits |= QS_SENDMESSAGE;
    for (const MSG& msg : queue.input)
        bits |= (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST) ? QS_KEY
                : msg.message == WM_MOUSEMOVE                             ? QS_MOUSEMOVE
                                                                          : QS_MOUSEBUTTON;
    if (std::any_of(queue.timers.begin(), queue.timers.end(),
                    [](const QueueTimer& timer) { return timer.expired; }))
        bits |= QS_TIMER;
    for (HWND handle : manager.WindowsOfThreadLocked(queue.threadId))
        if (const Window* window = manager.FindLocked(handle); window && window->paintPending)
            bits |= QS_PAINT;
    return bits;
}

bool TakeMessage(WindowManager& manager, WindowManager::Guard& guard,
                 const std::shared_ptr<ThreadQueue>& queue, const MessageFilter& filter,
                 bool remove, MSG* out) {
    manager.HandleSentMessages(guard, queue);
    queue->changed = 0;
    bool found = false;
    if (Wants(filter, QS_POSTMESSAGE))
        found = TakeFrom(manager, queue->posted, filter, remove, out);
    if (!found && Wants(filter, QS_INPUT)) {
        // Keys go where the focus is now: a key queued before the focus moved follows it.
        if (const auto router = manager.KeyRouterLocked())
            for (MSG& msg : queue->input)
                if (msg.message >= WM_KEYFIRST && msg.message <= WM_KEYLAST)
                    msg.hwnd = router(manager, queue->threadId, msg.hwnd);
        found = TakeFrom(manager, queue->input, filter, remove, out);
    }
    // The quit message comes whatever the filter, once the posted messages are taken.
    if (!found && queue->quit) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue->quitCode), 0, Now(), {}};
        if (remove)
            queue->quit = false;
        found = true;
    }
    if (!found && Wants(filter, QS_PAINT) && InRange(filter, WM_PAINT)) {
        for (HWND handle : manager.WindowsOfThreadLocked(queue->threadId)) {
            const Window* window = manager.FindLocked(handle);
            if (window != nullptr && window->paintPending && ForWindow(manager, filter, handle)) {
                // WM_PAINT stays until the window has painted.
                *out = MSG{handle, WM_PAINT, 0, 0, Now(), {}};
                found = true;
                break;
            }
        }
    }
    if (!found && Wants(filter, QS_TIMER) && InRange(filter, WM_TIMER)) {
        UpdateTimers(*queue);
        for (QueueTimer& timer : queue->timers) {
            if (!timer.expired || !ForWindow(manager, filter, timer.hwnd))
                continue;
            *out = MSG{timer.hwnd, WM_TIMER, timer.id, reinterpret_cast<LPARAM>(timer.proc),
                       Now(),      {}};
            if (remove) {
                // The next expiry keeps the period's rhythm; expiries missed meanwhile are
                // one WM_TIMER.
                const LONGLONG now = kernel::CurrentScheduler().Now();
                timer.expired = false;
                while (timer.due <= now)
                    timer.due += timer.period;
            }
            found = true;
            break;
        }
    }
    if (found) {
        if (out->message == WM_PAINT || out->message == WM_TIMER || out->message == WM_QUIT)
            out->pt = manager.CursorPosLocked();
        queue->messageTime = static_cast<LONG>(out->time);
        queue->messagePos = static_cast<DWORD>(MAKELONG(out->pt.x, out->pt.y));
    }
    return found;
}

} // namespace platform::gui
