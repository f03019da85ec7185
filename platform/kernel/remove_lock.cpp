#include "platform/kernel/remove_lock.h"

#include "platform/kernel/event.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"

using platform::kernel::VerifierStop;

namespace {

constexpr ULONG kSignature = 0x6B4C6D52; // "RmLk"

void RequireLock(PIO_REMOVE_LOCK lock, const char* routine) {
    if (lock == nullptr || lock->Signature != kSignature)
        VerifierStop("REMOVE_LOCK_NOT_INITIALIZED", "%s on %p, which was never initialised",
                     routine, static_cast<void*>(lock));
}

void Release(PIO_REMOVE_LOCK lock, const char* routine) {
    const LONG left = InterlockedDecrement(&lock->Common.IoCount);
    if (left < 0)
        VerifierStop("REMOVE_LOCK_UNDERFLOW",
                     "%s on remove lock %p releases it once more than it was acquired", routine,
                     static_cast<void*>(lock));
    if (left == 0)
        KeSetEvent(&lock->Common.RemoveEvent, 0, FALSE);
}

} // namespace

VOID IoInitializeRemoveLock(PIO_REMOVE_LOCK Lock, ULONG AllocateTag, ULONG, ULONG) {
    Lock->Common.Removed = FALSE;
    Lock->Common.IoCount = 1;
    KeInitializeEvent(&Lock->Common.RemoveEvent, NotificationEvent, FALSE);
    Lock->Common.RemoveEvent.Header.Name = "remove lock";
    Lock->AllocateTag = AllocateTag;
    Lock->Signature = kSignature;
}

NTSTATUS IoAcquireRemoveLock(PIO_REMOVE_LOCK RemoveLock, PVOID) {
    RequireLock(RemoveLock, "IoAcquireRemoveLock");
    InterlockedIncrement(&RemoveLock->Common.IoCount);
    if (__atomic_load_n(&RemoveLock->Common.Removed, __ATOMIC_ACQUIRE)) {
        Release(RemoveLock, "IoAcquireRemoveLock");
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

VOID IoReleaseRemoveLock(PIO_REMOVE_LOCK RemoveLock, PVOID) {
    RequireLock(RemoveLock, "IoReleaseRemoveLock");
    Release(RemoveLock, "IoReleaseRemoveLock");
}

VOID IoReleaseRemoveLockAndWait(PIO_REMOVE_LOCK RemoveLock, PVOID) {
    RequireLock(RemoveLock, "IoReleaseRemoveLockAndWait");
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "IoReleaseRemoveLockAndWait at IRQL %u",
                     KeGetCurrentIrql());
    if (__atomic_exchange_n(&RemoveLock->Common.Removed, BOOLEAN(TRUE), __ATOMIC_ACQ_REL))
        VerifierStop("REMOVE_LOCK_UNDERFLOW",
                     "IoReleaseRemoveLockAndWait on remove lock %p a second time",
                     static_cast<void*>(RemoveLock));
    Release(RemoveLock, "IoReleaseRemoveLockAndWait"); // the caller's hold
    Release(RemoveLock, "IoReleaseRemoveLockAndWait"); // the lock's own count
    KeWaitForSingleObject(&RemoveLock->Common.RemoveEvent, Executive, KernelMode, FALSE, nullptr);
}
