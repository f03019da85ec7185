// The scheduler's deadline queue: timer links sorted by due time, equal due times in arming
// order. Intrusive (the links live in timers and thread records); no locking of its own.
#pragma once

#include "platform/sched/dispatcher.h"

namespace platform::sched {

class TimerQueue {
public:
    TimerQueue() { ListInit(&head_); }
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // Links `link` with deadline `due`; it goes behind every entry due at or before `due`.
    // Returns true when it became the first entry.
    bool Insert(TimerLink* link, LONGLONG due);
    // Unlinks `link` if it is queued; returns whether it was.
    bool Remove(TimerLink* link);

    bool Empty() const { return ListIsEmpty(&head_); }
    // The earliest entry, or null.
    TimerLink* First() const;
    // Unlinks and returns the earliest entry if it is due at or before `now`, else null.
    TimerLink* PopDue(LONGLONG now);

    // Calls fn(TimerLink*) for every queued entry in order.
    template <typename Fn>
    void ForEach(Fn&& fn) const {
        for (ListEntry* e = head_.Flink; e != &head_; e = e->Flink)
            fn(Link(e));
    }

private:
    static TimerLink* Link(ListEntry* entry);

    ListEntry head_;
    ULONGLONG nextSequence_ = 1;
};

} // namespace platform::sched
