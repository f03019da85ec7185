#include "driver/core/work_item.h"

WorkItem::WorkItem() {
    KeInitializeSpinLock(&lock_);
    KeInitializeEvent(&idle_, NotificationEvent, TRUE);
}

bool WorkItem::Queue(PDEVICE_OBJECT deviceObject, PWORK_CALLBACK callback, PVOID context,
                     PVOID argument) {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    callback_ = callback;
    context_ = context;
    argument_ = argument;
    if (item_ == nullptr) {
        item_ = IoAllocateWorkItem(deviceObject);
        if (item_ == nullptr) {
            callback_ = nullptr;
            context_ = nullptr;
            argument_ = nullptr;
            KeReleaseSpinLock(&lock_, irql);
            return false;
        }
        deviceObject_ = deviceObject;
        KeClearEvent(&idle_);
        IoQueueWorkItem(item_, Run, DelayedWorkQueue, this);
    }
    KeReleaseSpinLock(&lock_, irql);
    return true;
}

VOID WorkItem::Run(PDEVICE_OBJECT, PVOID context) {
    auto* self = static_cast<WorkItem*>(context);
    KIRQL irql;
    KeAcquireSpinLock(&self->lock_, &irql);
    PWORK_CALLBACK callback = self->callback_;
    PVOID callbackContext = self->context_;
    PVOID argument = self->argument_;
    PDEVICE_OBJECT deviceObject = self->deviceObject_;
    self->callback_ = nullptr;
    IoFreeWorkItem(self->item_);
    self->item_ = nullptr;
    KeReleaseSpinLock(&self->lock_, irql);
    if (callback != nullptr)
        callback(deviceObject, callbackContext, argument);
    // A request queued while the callback ran keeps the event clear for its own work item.
    Waiter* waiters = nullptr;
    KeAcquireSpinLock(&self->lock_, &irql);
    if (self->item_ == nullptr) {
        KeSetEvent(&self->idle_, IO_NO_INCREMENT, FALSE);
        waiters = self->waiters_;
        self->waiters_ = nullptr;
    }
    KeReleaseSpinLock(&self->lock_, irql);
    // From here the object may be freed by a waiter: only the waiters' events are touched.
    while (waiters != nullptr) {
        Waiter* next = waiters->next;
        KeSetEvent(&waiters->done, IO_NO_INCREMENT, FALSE);
        waiters = next;
    }
}

void WorkItem::CancelAndWait() {
    Waiter waiter;
    KeInitializeEvent(&waiter.done, NotificationEvent, FALSE);
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    callback_ = nullptr;
    const bool busy = KeReadStateEvent(&idle_) == 0; // queued or running
    if (busy) {
        waiter.next = waiters_;
        waiters_ = &waiter;
    }
    KeReleaseSpinLock(&lock_, irql);
    if (busy)
        KeWaitForSingleObject(&waiter.done, Executive, KernelMode, FALSE, nullptr);
}

void WorkItem::Withdraw() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    callback_ = nullptr;
    KeReleaseSpinLock(&lock_, irql);
}

OneShotTimer::OneShotTimer() {
    KeInitializeTimer(&timer_);
    KeInitializeDpc(&dpc_, Expired, this);
    KeInitializeSpinLock(&lock_);
}

void OneShotTimer::Arm(ULONG milliseconds, PDEVICE_OBJECT deviceObject, PWORK_CALLBACK callback,
                       PVOID context) {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    deviceObject_ = deviceObject;
    callback_ = callback;
    context_ = context;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    KeSetTimer(&timer_, due, &dpc_);
    KeReleaseSpinLock(&lock_, irql);
}

VOID OneShotTimer::Expired(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<OneShotTimer*>(context);
    KeAcquireSpinLockAtDpcLevel(&self->lock_);
    if (self->callback_ != nullptr)
        self->work_.Queue(self->deviceObject_, self->callback_, self->context_, nullptr);
    KeReleaseSpinLockFromDpcLevel(&self->lock_);
}

void OneShotTimer::Disarm() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    KeCancelTimer(&timer_);
    KeRemoveQueueDpc(&dpc_);
    deviceObject_ = nullptr;
    callback_ = nullptr;
    context_ = nullptr;
    work_.Withdraw();
    KeReleaseSpinLock(&lock_, irql);
}

void OneShotTimer::Cancel() {
    Disarm();
    // A DPC that was already running may still have queued its work item; it runs nothing.
    KeFlushQueuedDpcs();
    work_.CancelAndWait();
}
