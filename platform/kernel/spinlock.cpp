#include "platform/kernel/spinlock.h"

#include <atomic>
#include <thread>

#include "platform/kernel/paged.h"
#include "platform/kernel/verifier.h"
#include "platform/sched/scheduler.h"

namespace {

thread_local char tOwnerToken;
thread_local int tHeld = 0;

ULONG_PTR OwnerToken() {
    return reinterpret_cast<ULONG_PTR>(&tOwnerToken);
}

void Acquire(PKSPIN_LOCK lock, const char* routine) {
    platform::kernel::RequireResident(lock, sizeof *lock, routine);
    std::atomic_ref<ULONG_PTR> word(*lock);
    const ULONG_PTR token = OwnerToken();
    for (;;) {
        ULONG_PTR expected = 0;
        if (word.compare_exchange_weak(expected, token, std::memory_order_acquire,
                                       std::memory_order_relaxed))
            break;
        if (expected == token)
            platform::kernel::VerifierStop("SPIN_LOCK_ALREADY_OWNED",
                                           "spin lock %p acquired again by its owner",
                                           static_cast<void*>(lock));
        std::this_thread::yield();
    }
    ++tHeld;
}

void Release(PKSPIN_LOCK lock) {
    std::atomic_ref<ULONG_PTR> word(*lock);
    if (word.load(std::memory_order_relaxed) != OwnerToken())
        platform::kernel::VerifierStop("SPIN_LOCK_NOT_OWNED",
                                       "spin lock %p released by a thread that does not hold it",
                                       static_cast<void*>(lock));
    word.store(0, std::memory_order_release);
    --tHeld;
}

void RequireDispatchLevel(const char* routine) {
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        platform::kernel::VerifierStop("IRQL_NOT_GREATER_OR_EQUAL",
                                       "%s called at IRQL %u, below DISPATCH_LEVEL", routine,
                                       KeGetCurrentIrql());
}

} // namespace

VOID KeInitializeSpinLock(PKSPIN_LOCK SpinLock) {
    std::atomic_ref<ULONG_PTR>(*SpinLock).store(0, std::memory_order_relaxed);
}

KIRQL KeAcquireSpinLockRaiseToDpc(PKSPIN_LOCK SpinLock) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        platform::kernel::VerifierStop("IRQL_NOT_LESS_OR_EQUAL",
                                       "KeAcquireSpinLock called at IRQL %u", KeGetCurrentIrql());
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    Acquire(SpinLock, "KeAcquireSpinLock");
    return old;
}

VOID KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
    *OldIrql = KeAcquireSpinLockRaiseToDpc(SpinLock);
}

VOID KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
    RequireDispatchLevel("KeReleaseSpinLock");
    platform::sched::HoldPoint(platform::kernel::kSpinLockReleaseHold);
    Release(SpinLock);
    KeLowerIrql(NewIrql);
}

VOID KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) {
    RequireDispatchLevel("KeAcquireSpinLockAtDpcLevel");
    Acquire(SpinLock, "KeAcquireSpinLockAtDpcLevel");
}

VOID KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
    RequireDispatchLevel("KeReleaseSpinLockFromDpcLevel");
    Release(SpinLock);
}

namespace platform::kernel {
int SpinLocksHeld() {
    return tHeld;
}
} // namespace platform::kernel
