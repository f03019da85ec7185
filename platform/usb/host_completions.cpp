#include "platform/usb/host_completions.h"

#include "platform/kernel/driver_scope.h"

namespace platform::usb {

NTSTATUS NtStatusOf(USBD_STATUS status) {
    if (USBD_SUCCESS(status))
        return STATUS_SUCCESS;
    switch (status) {
    case USBD_STATUS_CANCELED:
        return STATUS_CANCELLED;
    case USBD_STATUS_DEVICE_GONE:
        return STATUS_DEVICE_NOT_CONNECTED;
    case USBD_STATUS_INVALID_URB_FUNCTION:
    case USBD_STATUS_INVALID_PARAMETER:
    case USBD_STATUS_INVALID_PIPE_HANDLE:
    case USBD_STATUS_INVALID_CONFIGURATION_DESCRIPTOR:
    case USBD_STATUS_INTERFACE_NOT_FOUND:
    case USBD_STATUS_BUFFER_TOO_SMALL:
        return STATUS_INVALID_PARAMETER;
    case USBD_STATUS_INSUFFICIENT_RESOURCES:
        return STATUS_INSUFFICIENT_RESOURCES;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

void HostController::Completions::Take(PIRP irp, USBD_STATUS status) {
    TransferSlot& slot = SlotOf(irp);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) {
        // Being cancelled: its cancel routine waits for the host's lock and completes it.
        slot.owner = nullptr;
        InsertTailList(&host_.cancelling_, &irp->Tail.Overlay.ListEntry);
        return;
    }
    slot.flags &= static_cast<std::uint16_t>(~kSlotQueued);
    Add(irp, status);
}

void HostController::Completions::Add(PIRP irp, USBD_STATUS status) {
    PURB urb = SlotOf(irp).urb;
    if (urb != nullptr)
        urb->UrbHeader.Status = status;
    irp->IoStatus.Status = NtStatusOf(status);
    InsertTailList(&list_, &irp->Tail.Overlay.ListEntry);
}

HostController::Completions::~Completions() {
    if (IsListEmpty(&list_))
        return;
    kernel::DriverScope scope(host_.driver_);
    KIRQL irql = KeGetCurrentIrql();
    const bool raise = irql < DISPATCH_LEVEL;
    if (raise)
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
    while (!IsListEmpty(&list_)) {
        PIRP irp = IrpOfEntry(RemoveHeadList(&list_));
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    if (raise)
        KeLowerIrql(irql);
}

void HostController::CancelTransfer(PIRP irp) {
    Completions done(*this);
    std::lock_guard lock(mutex_);
    TransferSlot& slot = SlotOf(irp);
    if (!(slot.flags & kSlotQueued))
        return;
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    slot.flags &= static_cast<std::uint16_t>(~kSlotQueued);
    AfterRemovalLocked(slot, irp);
    done.Add(irp, USBD_STATUS_CANCELED);
}

} // namespace platform::usb
