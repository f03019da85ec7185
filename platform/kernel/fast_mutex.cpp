#include "platform/kernel/fast_mutex.h"

#include <atomic>

#include "platform/kernel/kernel.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"

namespace {

using platform::kernel::VerifierStop;

std::atomic_ref<PKTHREAD> Owner(PFAST_MUTEX mutex) {
    return std::atomic_ref<PKTHREAD>(mutex->Owner);
}

// Checks the rules and raises to APC_LEVEL; returns the previous IRQL.
KIRQL Enter(PFAST_MUTEX mutex, const char* routine) {
    if (platform::kernel::SpinLocksHeld() > 0)
        VerifierStop("MUTEX_UNDER_SPIN_LOCK", "%s while holding %d spin lock(s)", routine,
                     platform::kernel::SpinLocksHeld());
    if (KeGetCurrentIrql() > APC_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "%s at IRQL %u", routine, KeGetCurrentIrql());
    PKTHREAD self = platform::sched::Scheduler::CurrentThread();
    if (self != nullptr && Owner(mutex).load() == self)
        VerifierStop("FAST_MUTEX_RECURSION", "%s on fast mutex %p, which the thread holds", routine,
                     static_cast<void*>(mutex));
    KIRQL old;
    KeRaiseIrql(APC_LEVEL, &old);
    return old;
}

} // namespace

VOID ExInitializeFastMutex(PFAST_MUTEX FastMutex) {
    FastMutex->Owner = nullptr;
    platform::sched::InitializeEvent(&FastMutex->Gate, false, true);
    FastMutex->OldIrql = PASSIVE_LEVEL;
}

VOID ExAcquireFastMutex(PFAST_MUTEX FastMutex) {
    const KIRQL old = Enter(FastMutex, "ExAcquireFastMutex");
    platform::kernel::CurrentScheduler().WaitOne(&FastMutex->Gate.Header, std::nullopt,
                                                 "ExAcquireFastMutex");
    Owner(FastMutex).store(KeGetCurrentThread());
    FastMutex->OldIrql = old;
}

BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex) {
    const KIRQL old = Enter(FastMutex, "ExTryToAcquireFastMutex");
    auto& scheduler = platform::kernel::CurrentScheduler();
    if (scheduler.WaitOne(&FastMutex->Gate.Header, scheduler.Now(), "ExTryToAcquireFastMutex")
            .status != platform::sched::WaitStatus::Satisfied) {
        KeLowerIrql(old);
        return FALSE;
    }
    Owner(FastMutex).store(KeGetCurrentThread());
    FastMutex->OldIrql = old;
    return TRUE;
}

VOID ExReleaseFastMutex(PFAST_MUTEX FastMutex) {
    if (Owner(FastMutex).load() != KeGetCurrentThread())
        VerifierStop("FAST_MUTEX_NOT_OWNED",
                     "ExReleaseFastMutex on fast mutex %p, which the thread does not hold",
                     static_cast<void*>(FastMutex));
    const KIRQL old = FastMutex->OldIrql;
    Owner(FastMutex).store(nullptr);
    platform::kernel::CurrentScheduler().SetEvent(&FastMutex->Gate);
    KeLowerIrql(old);
}
