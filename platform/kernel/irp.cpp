// IRP routines: allocation, stack locations, sending, completion and cancellation.
#include "platform/kernel/irp.h"

#include <cstring>

#include "platform/kernel/completion_probe.h"
#include "platform/kernel/driver_scope.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/irp_tracker.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object_manager.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/verifier.h"

using namespace platform::kernel;

namespace {

KSPIN_LOCK gCancelLock = 0;

bool Invoke(UCHAR control, NTSTATUS status, BOOLEAN cancelled) {
    if (cancelled && (control & SL_INVOKE_ON_CANCEL))
        return true;
    return NT_SUCCESS(status) ? (control & SL_INVOKE_ON_SUCCESS) != 0
                              : (control & SL_INVOKE_ON_ERROR) != 0;
}

} // namespace

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
    Irps().Touch(Irp, "IoGetCurrentIrpStackLocation");
    return Irp->Tail.Overlay.CurrentStackLocation;
}

PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) {
    Irps().Touch(Irp, "IoGetNextIrpStackLocation");
    return Irp->Tail.Overlay.CurrentStackLocation - 1;
}

VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
    Irps().Touch(Irp, "IoSkipCurrentIrpStackLocation");
    Irp->CurrentLocation++;
    Irp->Tail.Overlay.CurrentStackLocation++;
}

VOID IoSetNextIrpStackLocation(PIRP Irp) {
    Irps().Touch(Irp, "IoSetNextIrpStackLocation");
    Irp->CurrentLocation--;
    Irp->Tail.Overlay.CurrentStackLocation--;
}

VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
    Irps().Touch(Irp, "IoCopyCurrentIrpStackLocationToNext");
    PIO_STACK_LOCATION current = Irp->Tail.Overlay.CurrentStackLocation;
    PIO_STACK_LOCATION next = current - 1;
    std::memcpy(next, current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
}

VOID IoMarkIrpPending(PIRP Irp) {
    Irps().MarkedPending(Irp);
    Irp->Tail.Overlay.CurrentStackLocation->Control |= SL_PENDING_RETURNED;
}

VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE CompletionRoutine, PVOID Context,
                            BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                            BOOLEAN InvokeOnCancel) {
    Irps().Touch(Irp, "IoSetCompletionRoutine");
    if (Irp->CurrentLocation <= 1)
        VerifierStop("NO_MORE_IRP_STACK_LOCATIONS",
                     "IoSetCompletionRoutine on IRP %p, which has no next stack location",
                     static_cast<void*>(Irp));
    PIO_STACK_LOCATION next = Irp->Tail.Overlay.CurrentStackLocation - 1;
    next->CompletionRoutine = CompletionRoutine;
    next->Context = Context;
    next->Control = 0;
    if (InvokeOnSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (InvokeOnError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (InvokeOnCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
    if (CancelRoutine != nullptr)
        Irps().CancelRoutineSet(Irp, CurrentDriver());
    else
        Irps().Touch(Irp, "IoSetCancelRoutine");
    return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_ACQ_REL);
}

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN) {
    RequireAtMostDispatchLevel("IoAllocateIrp");
    if (StackSize < 1)
        VerifierStop("INVALID_IRP_STACK_SIZE", "IoAllocateIrp with a stack size of %d", StackSize);
    if (ShouldFail(FaultSite::IrpAllocation))
        return nullptr;
    PIRP irp = Irps().Allocate(StackSize);
    IoInitializeIrp(irp, IoSizeOfIrp(StackSize), StackSize);
    return irp;
}

VOID IoInitializeIrp(PIRP Irp, USHORT PacketSize, CCHAR StackSize) {
    std::memset(Irp, 0, PacketSize);
    Irp->Type = 6; // IO_TYPE_IRP
    Irp->Size = PacketSize;
    Irp->StackCount = StackSize;
    Irp->CurrentLocation = static_cast<CHAR>(StackSize + 1);
    Irp->ApcEnvironment = 0;
    InitializeListHead(&Irp->ThreadListEntry);
    Irp->Tail.Overlay.CurrentStackLocation =
        reinterpret_cast<PIO_STACK_LOCATION>(Irp + 1) + StackSize;
}

VOID IoFreeIrp(PIRP Irp) {
    RequireAtMostDispatchLevel("IoFreeIrp");
    Irps().Free(Irp, "IoFreeIrp");
}

VOID IoReuseIrp(PIRP Irp, NTSTATUS Iostatus) {
    RequireAtMostDispatchLevel("IoReuseIrp");
    Irps().Reused(Irp);
    if (Irp->CancelRoutine != nullptr)
        VerifierStop("IRP_REUSED_WHILE_IN_USE", "IoReuseIrp on IRP %p with a cancel routine set",
                     static_cast<void*>(Irp));
    const UCHAR allocationFlags = Irp->AllocationFlags;
    IoInitializeIrp(Irp, Irp->Size, Irp->StackCount);
    Irp->AllocationFlags = allocationFlags;
    Irp->IoStatus.Status = Iostatus;
}

NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
    RequireAtMostDispatchLevel("IoCallDriver");
    bool freed = false;
    if (DeviceObject == nullptr ||
        (VerifierAudits() && Objects().Find(DeviceObject, &freed) == nullptr))
        VerifierStop(freed ? "DEVICE_OBJECT_DELETED" : "INVALID_DEVICE_OBJECT",
                     "IoCallDriver to %p, which is %s", static_cast<void*>(DeviceObject),
                     freed ? "a deleted device object" : "no device object");
    const ULONGLONG send = Irps().Dispatching(Irp, DeviceObject);
    if (Irp->CurrentLocation <= 1)
        VerifierStop("NO_MORE_IRP_STACK_LOCATIONS",
                     "IoCallDriver of IRP %p to device %p with no stack location left",
                     static_cast<void*>(Irp), static_cast<void*>(DeviceObject));
    Irp->CurrentLocation--;
    PIO_STACK_LOCATION stack = --Irp->Tail.Overlay.CurrentStackLocation;
    stack->DeviceObject = DeviceObject;
    PDRIVER_OBJECT driver = DeviceObject->DriverObject;
    PDRIVER_DISPATCH dispatch = driver->MajorFunction[stack->MajorFunction];
    const KIRQL irql = KeGetCurrentIrql();
    NTSTATUS status;
    {
        DriverScope scope(driver);
        status = dispatch(DeviceObject, Irp);
    }
    if (KeGetCurrentIrql() != irql)
        VerifierStop("IRQL_CHANGED_BY_DISPATCH",
                     "dispatch routine %p (major 0x%02X) returned at IRQL %u; it was called at %u",
                     reinterpret_cast<void*>(dispatch), stack->MajorFunction, KeGetCurrentIrql(),
                     irql);
    Irps().DispatchReturned(send, status);
    return status;
}

VOID IoCompleteRequest(PIRP Irp, CCHAR) {
    RequireAtMostDispatchLevel("IoCompleteRequest");
    const ULONG completion = Irps().BeginCompletion(Irp);
    const void* originator = Irps().Owner(Irp);
    while (Irp->CurrentLocation <= Irp->StackCount) {
        PIO_STACK_LOCATION stack = Irp->Tail.Overlay.CurrentStackLocation;
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        Irps().LocationCompleted(Irp, Irp->CurrentLocation, Irp->PendingReturned != FALSE);
        const PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        const UCHAR control = stack->Control;
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        stack->Control = 0;
        Irp->CurrentLocation++;
        Irp->Tail.Overlay.CurrentStackLocation++;
        const bool top = Irp->CurrentLocation > Irp->StackCount;
        // Irp->Cancel is set by IoCancelIrp on another thread at any time: read it atomically.
        if (routine != nullptr && Invoke(control, Irp->IoStatus.Status,
                                         __atomic_load_n(&Irp->Cancel, __ATOMIC_ACQUIRE))) {
            PDEVICE_OBJECT device =
                top ? nullptr : Irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
            const void* owner = device != nullptr ? device->DriverObject : originator;
            NTSTATUS result;
            CompletionProbe* probe = CurrentCompletionProbe();
            if (probe != nullptr)
                probe->BeforeRoutine(Irp, stack);
            {
                DriverScope scope(static_cast<PDRIVER_OBJECT>(const_cast<void*>(owner)));
                result = routine(device, Irp, context);
            }
            if (probe != nullptr)
                probe->AfterRoutine(Irp, stack);
            if (result == STATUS_MORE_PROCESSING_REQUIRED) {
                Irps().HandBack(Irp, completion, owner);
                return;
            }
            Irps().ContinueCompletion(Irp, completion);
        } else if (Irp->PendingReturned && !top) {
            Irp->Tail.Overlay.CurrentStackLocation->Control |= SL_PENDING_RETURNED;
        }
    }
    Irps().EndCompletion(Irp, completion);
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) {
    KeAcquireSpinLock(&gCancelLock, Irql);
}

VOID IoReleaseCancelSpinLock(KIRQL Irql) {
    KeReleaseSpinLock(&gCancelLock, Irql);
}

BOOLEAN IoCancelIrp(PIRP Irp) {
    RequireAtMostDispatchLevel("IoCancelIrp");
    Irps().Touch(Irp, "IoCancelIrp");
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    __atomic_store_n(&Irp->Cancel, BOOLEAN{TRUE}, __ATOMIC_RELEASE); // read while completing
    const PDRIVER_CANCEL routine = __atomic_exchange_n(
        &Irp->CancelRoutine, static_cast<PDRIVER_CANCEL>(nullptr), __ATOMIC_ACQ_REL);
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    Irp->CancelIrql = irql;
    PDEVICE_OBJECT device = Irp->CurrentLocation <= Irp->StackCount
                                ? Irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                : nullptr;
    {
        DriverScope scope(
            static_cast<PDRIVER_OBJECT>(const_cast<void*>(Irps().CancelRoutineOwner(Irp))));
        routine(device, Irp);
    }
    return TRUE;
}
