#include "platform/kernel/timer.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/wait.h"

namespace {

// Timer expiry, under the scheduler's lock: queue the timer's DPC with the system time.
void QueueTimerDpc(platform::sched::Scheduler& scheduler, platform::sched::Timer*, void* context) {
    platform::kernel::Kernel* kernel = platform::kernel::Kernel::TryCurrent();
    if (kernel == nullptr)
        return;
    LARGE_INTEGER time;
    time.QuadPart = scheduler.SystemTimeEpoch() + scheduler.Now();
    kernel->Dpcs().InsertLocked(static_cast<PKDPC>(context),
                                reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(time.LowPart)),
                                reinterpret_cast<PVOID>(static_cast<LONG_PTR>(time.HighPart)));
}

} // namespace

VOID KeInitializeTimer(PKTIMER Timer) {
    platform::sched::InitializeTimer(Timer, true);
}

VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type) {
    platform::sched::InitializeTimer(Timer, Type == NotificationTimer);
}

BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc) {
    return KeSetTimerEx(Timer, DueTime, 0, Dpc);
}

BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc) {
    auto& scheduler = platform::kernel::CurrentScheduler();
    const LONGLONG due = *platform::kernel::DeadlineFromTimeout(&DueTime);
    const LONGLONG period = Period > 0 ? Period * platform::sched::kTicksPerMillisecond : 0;
    return scheduler.SetTimer(Timer, due, period, Dpc ? QueueTimerDpc : nullptr, Dpc) ? TRUE
                                                                                      : FALSE;
}

BOOLEAN KeCancelTimer(PKTIMER Timer) {
    return platform::kernel::CurrentScheduler().CancelTimer(Timer) ? TRUE : FALSE;
}

BOOLEAN KeReadStateTimer(PKTIMER Timer) {
    return platform::kernel::CurrentScheduler().ReadState(&Timer->Header) > 0 ? TRUE : FALSE;
}
