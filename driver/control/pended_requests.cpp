#include "driver/control/pended_requests.h"

namespace {

PIRP IrpOf(PLIST_ENTRY entry) {
    return CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
}

void CompleteWithStatus(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

} // namespace

PendedRequests::PendedRequests() {
    KeInitializeSpinLock(&lock_);
    InitializeListHead(&waiting_);
    InitializeListHead(&cancelling_);
}

NTSTATUS PendedRequests::Pend(PIRP irp) {
    IoMarkIrpPending(irp);
    irp->Tail.Overlay.DriverContext[0] = this;
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    IoSetCancelRoutine(irp, Cancel);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        // Cancelled before the routine was in place, and it has not run: ours to complete.
        KeReleaseSpinLock(&lock_, irql);
        CompleteWithStatus(irp, STATUS_CANCELLED);
        return STATUS_PENDING;
    }
    InsertTailList(&waiting_, &irp->Tail.Overlay.ListEntry);
    ++count_;
    KeReleaseSpinLock(&lock_, irql);
    return STATUS_PENDING;
}

PIRP PendedRequests::Withdraw(PIRP irp) {
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) {
        // Its cancel routine is running and waits for the lock; it unlinks and completes it.
        InsertTailList(&cancelling_, &irp->Tail.Overlay.ListEntry);
        return nullptr;
    }
    --count_;
    return irp;
}

bool PendedRequests::CompleteOne(NTSTATUS status) {
    PIRP taken = nullptr;
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    while (taken == nullptr && !IsListEmpty(&waiting_))
        taken = Withdraw(IrpOf(waiting_.Flink));
    KeReleaseSpinLock(&lock_, irql);
    if (taken == nullptr)
        return false;
    CompleteWithStatus(taken, status);
    return true;
}

void PendedRequests::CancelFileRequests(PFILE_OBJECT file) {
    LIST_ENTRY taken;
    InitializeListHead(&taken);
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    for (PLIST_ENTRY entry = waiting_.Flink; entry != &waiting_;) {
        PIRP irp = IrpOf(entry);
        entry = entry->Flink;
        if (IoGetCurrentIrpStackLocation(irp)->FileObject != file)
            continue;
        if (Withdraw(irp) != nullptr)
            InsertTailList(&taken, &irp->Tail.Overlay.ListEntry);
    }
    KeReleaseSpinLock(&lock_, irql);
    while (!IsListEmpty(&taken))
        CompleteWithStatus(IrpOf(RemoveHeadList(&taken)), STATUS_CANCELLED);
}

LONG PendedRequests::Count() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    const LONG count = count_;
    KeReleaseSpinLock(&lock_, irql);
    return count;
}

VOID PendedRequests::Cancel(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* self = static_cast<PendedRequests*>(irp->Tail.Overlay.DriverContext[0]);
    KIRQL irql;
    KeAcquireSpinLock(&self->lock_, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    --self->count_;
    KeReleaseSpinLock(&self->lock_, irql);
    CompleteWithStatus(irp, STATUS_CANCELLED);
}
