#include "platform/kernel/semaphore.h"

#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"

using platform::kernel::CurrentScheduler;

VOID KeInitializeSemaphore(PRKSEMAPHORE Semaphore, LONG Count, LONG Limit) {
    platform::sched::InitializeSemaphore(Semaphore, Count, Limit);
}

LONG KeReleaseSemaphore(PRKSEMAPHORE Semaphore, KPRIORITY, LONG Adjustment, BOOLEAN Wait) {
    const KIRQL irql = platform::kernel::RequireAtMostDispatchLevel("KeReleaseSemaphore");
    LONG previous = 0;
    if (!CurrentScheduler().ReleaseSemaphore(Semaphore, Adjustment, &previous))
        platform::kernel::VerifierStop("SEMAPHORE_LIMIT_EXCEEDED",
                                       "KeReleaseSemaphore by %ld on semaphore %p (limit %ld)",
                                       static_cast<long>(Adjustment), static_cast<void*>(Semaphore),
                                       static_cast<long>(Semaphore->Limit));
    if (Wait)
        platform::kernel::BeginWaitNext("KeReleaseSemaphore", irql);
    return previous;
}

LONG KeReadStateSemaphore(PRKSEMAPHORE Semaphore) {
    return CurrentScheduler().ReadState(&Semaphore->Header);
}
