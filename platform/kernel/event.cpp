#include "platform/kernel/event.h"

#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"

using platform::kernel::CurrentScheduler;

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    platform::sched::InitializeEvent(Event, Type == NotificationEvent, State != FALSE);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN Wait) {
    const KIRQL irql = platform::kernel::RequireAtMostDispatchLevel("KeSetEvent");
    const LONG previous = CurrentScheduler().SetEvent(Event);
    if (Wait)
        platform::kernel::BeginWaitNext("KeSetEvent", irql);
    return previous;
}

VOID KeClearEvent(PRKEVENT Event) {
    platform::kernel::RequireAtMostDispatchLevel("KeClearEvent");
    CurrentScheduler().ResetEvent(Event);
}

LONG KeResetEvent(PRKEVENT Event) {
    platform::kernel::RequireAtMostDispatchLevel("KeResetEvent");
    return CurrentScheduler().ResetEvent(Event);
}

LONG KeReadStateEvent(PRKEVENT Event) {
    return CurrentScheduler().ReadState(&Event->Header);
}
