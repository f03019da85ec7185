#include "platform/sched/timer_queue.h"

#include <cstddef>

namespace platform::sched {

TimerLink* TimerQueue::Link(ListEntry* entry) {
    return ListContainer<TimerLink>(entry, offsetof(TimerLink, Entry));
}

bool TimerQueue::Insert(TimerLink* link, LONGLONG due) {
    if (link->Inserted)
        Remove(link);
    link->Due = due;
    link->Sequence = nextSequence_++;
    link->Inserted = TRUE;
    // Most deadlines are later than those queued, so search from the back.
    ListEntry* position = head_.Blink;
    while (position != &head_ && Link(position)->Due > due)
        position = position->Blink;
    ListInsertAfter(position, &link->Entry);
    return position == &head_;
}

bool TimerQueue::Remove(TimerLink* link) {
    if (!link->Inserted)
        return false;
    ListRemove(&link->Entry);
    link->Inserted = FALSE;
    return true;
}

TimerLink* TimerQueue::First() const {
    return Empty() ? nullptr : Link(head_.Flink);
}

TimerLink* TimerQueue::PopDue(LONGLONG now) {
    TimerLink* first = First();
    if (first == nullptr || first->Due > now)
        return nullptr;
    Remove(first);
    return first;
}

} // namespace platform::sched
