#include "platform/kernel/event.h"

#include "platform/kernel/kernel.h"

using platform::kernel::CurrentScheduler;

VOID KeInitializeEvent(PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State) {
    platform::sched::InitializeEvent(Event, Type == NotificationEvent, State != FALSE);
}

LONG KeSetEvent(PRKEVENT Event, KPRIORITY, BOOLEAN) {
    return CurrentScheduler().SetEvent(Event);
}

VOID KeClearEvent(PRKEVENT Event) {
    CurrentScheduler().ResetEvent(Event);
}

LONG KeResetEvent(PRKEVENT Event) {
    return CurrentScheduler().ResetEvent(Event);
}

LONG KeReadStateEvent(PRKEVENT Event) {
    return CurrentScheduler().ReadState(&Event->Header);
}
