// URBs as the host takes them: every length, offset, handle and frame a URB carries is
// checked before anything is queued; what needs the device is queued for the bus timer.
#include <algorithm>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/mdl.h"
#include "platform/usb/host_completions.h"
#include "platform/usb/hub_driver.h"
#include "platform/usb/usbdlib.h"

namespace platform::usb {
namespace {

// The system address of a transfer buffer given by pointer or MDL, checked to hold `length`
// bytes; null with an error status otherwise.
USBD_STATUS ResolveBuffer(PVOID buffer, PMDL mdl, ULONG length, std::uint8_t** out) {
    *out = nullptr;
    if (length == 0)
        return USBD_STATUS_SUCCESS;
    if (mdl != nullptr) {
        if (MmGetMdlByteCount(mdl) < length)
            return USBD_STATUS_INVALID_PARAMETER;
        buffer = MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority);
        if (buffer == nullptr)
            return USBD_STATUS_INSUFFICIENT_RESOURCES;
    }
    if (buffer == nullptr)
        return USBD_STATUS_INVALID_PARAMETER;
    *out = static_cast<std::uint8_t*>(buffer);
    return USBD_STATUS_SUCCESS;
}

// The smallest URB length each function needs.
std::size_t MinimumLength(USHORT function) {
    switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
        return offsetof(_URB_SELECT_CONFIGURATION, Interface);
    case URB_FUNCTION_SELECT_INTERFACE:
        return sizeof(_URB_SELECT_INTERFACE) - sizeof(USBD_PIPE_INFORMATION);
    case URB_FUNCTION_ABORT_PIPE:
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        return sizeof(_URB_PIPE_REQUEST);
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER:
        return sizeof(_URB_GET_CURRENT_FRAME_NUMBER);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        return sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
    case URB_FUNCTION_VENDOR_DEVICE:
        return sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    case URB_FUNCTION_ISOCH_TRANSFER:
        return offsetof(_URB_ISOCH_TRANSFER, IsoPacket);
    default:
        return 0;
    }
}

VOID CancelRoutine(PDEVICE_OBJECT device, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    BusDevice* bus = BusDeviceOf(device);
    HostController* host = bus != nullptr ? bus->host : HostController::Current();
    host->CancelTransfer(irp);
}

} // namespace

NTSTATUS HostController::Fail(PIRP irp, PURB urb, USBD_STATUS status) {
    if (urb != nullptr)
        urb->UrbHeader.Status = status;
    const NTSTATUS result = NtStatusOf(status);
    irp->IoStatus.Status = result;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return result;
}

NTSTATUS HostController::SubmitUrb(BusDevice& device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
    if (urb == nullptr) {
        irp->IoStatus.Status = STATUS_INVALID_PARAMETER;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_INVALID_PARAMETER;
    }
    if (device.gone.load(std::memory_order_acquire))
        ++device.requestsAfterGone;
    const USHORT function = urb->UrbHeader.Function;
    const std::size_t minimum = MinimumLength(function);
    if (minimum == 0)
        return Fail(irp, urb, USBD_STATUS_INVALID_URB_FUNCTION);
    if (urb->UrbHeader.Length < minimum)
        return Fail(irp, urb, USBD_STATUS_INVALID_PARAMETER);
    switch (function) {
    case URB_FUNCTION_GET_CURRENT_FRAME_NUMBER: {
        bool gone;
        {
            std::lock_guard lock(mutex_);
            gone = device.gone;
        }
        if (gone)
            return Fail(irp, urb, USBD_STATUS_DEVICE_GONE);
        urb->UrbGetCurrentFrameNumber.FrameNumber = Now().frame;
        return Fail(irp, urb, USBD_STATUS_SUCCESS);
    }
    case URB_FUNCTION_ABORT_PIPE:
        return AbortPipe(device, irp, urb);
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
    case URB_FUNCTION_ISOCH_TRANSFER:
        return SubmitTransfer(device, irp, urb);
    default:
        return SubmitControl(device, irp, urb);
    }
}

// Queues a request (host lock held): marked pending, with the cancel routine set. A request
// cancelled before it got here is queued all the same when its cancel routine is about to
// run (it finds it there), or completed at once by the caller otherwise (false).
bool HostController::QueueLocked(PIRP irp, PLIST_ENTRY queue, void* owner, std::uint16_t kind,
                                 std::uint8_t* buffer, PURB urb) {
    TransferSlot& slot = SlotOf(irp);
    slot = TransferSlot{owner, buffer, urb, 0, static_cast<std::uint16_t>(kSlotQueued | kind), 0};
    urb->UrbHeader.Status = USBD_STATUS_PENDING;
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelRoutine);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        slot.flags = 0;
        return false;
    }
    InsertTailList(queue, &irp->Tail.Overlay.ListEntry);
    return true;
}

NTSTATUS HostController::SubmitControl(BusDevice& device, PIRP irp, PURB urb) {
    const USHORT function = urb->UrbHeader.Function;
    std::uint8_t* buffer = nullptr;
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    if (function == URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE ||
        function == URB_FUNCTION_VENDOR_DEVICE) {
        // Both requests share the transfer-buffer fields' layout.
        const auto& r = urb->UrbControlVendorClassRequest;
        status = r.TransferBufferLength > 0xFFFF
                     ? USBD_STATUS_INVALID_PARAMETER
                     : ResolveBuffer(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength,
                                     &buffer);
    } else if (function == URB_FUNCTION_SELECT_CONFIGURATION) {
        status = CheckSelectConfiguration(urb);
    }
    if (!USBD_SUCCESS(status))
        return Fail(irp, urb, status);

    LONGLONG due = kNever;
    {
        Completions done(*this);
        std::lock_guard lock(mutex_);
        if (device.gone)
            status = USBD_STATUS_DEVICE_GONE;
        else if (function == URB_FUNCTION_SELECT_INTERFACE)
            status = CheckSelectInterface(device, urb);
        else if (function == URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL &&
                 FindPipeLocked(device, urb->UrbPipeRequest.PipeHandle) == nullptr)
            status = USBD_STATUS_INVALID_PIPE_HANDLE;
        if (USBD_SUCCESS(status)) {
            const bool first = IsListEmpty(&device.control);
            if (!QueueLocked(irp, &device.control, &device, kSlotControl, buffer, urb)) {
                done.Add(irp, USBD_STATUS_CANCELED);
                return STATUS_PENDING;
            }
            if (first) {
                device.controlStage = ControlStage::Waiting;
                device.controlDue = due = BusClock::NextMicroframe(clock_.Now());
            }
        }
    }
    if (!USBD_SUCCESS(status))
        return Fail(irp, urb, status);
    ArmAt(due);
    return STATUS_PENDING;
}

NTSTATUS HostController::SubmitTransfer(BusDevice& device, PIRP irp, PURB urb) {
    const bool iso = urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER;
    // The transfer-buffer fields lie at the same offsets in both requests.
    const auto& r = urb->UrbBulkOrInterruptTransfer;
    std::uint8_t* buffer = nullptr;
    USBD_STATUS status =
        ResolveBuffer(r.TransferBuffer, r.TransferBufferMDL, r.TransferBufferLength, &buffer);
    if (!USBD_SUCCESS(status))
        return Fail(irp, urb, status);

    LONGLONG due = kNever;
    {
        Completions done(*this);
        std::lock_guard lock(mutex_);
        Pipe* pipe = device.gone ? nullptr : FindPipeLocked(device, r.PipeHandle);
        if (device.gone)
            status = USBD_STATUS_DEVICE_GONE;
        else if (pipe == nullptr)
            status = USBD_STATUS_INVALID_PIPE_HANDLE;
        else if (iso != (pipe->type == UsbdPipeTypeIsochronous))
            status = USBD_STATUS_INVALID_PARAMETER;
        else if (iso)
            status = CheckIsoLocked(device, *pipe, urb);
        else if (pipe->halted)
            status = USBD_STATUS_ENDPOINT_HALTED;
        if (USBD_SUCCESS(status)) {
            const bool first = IsListEmpty(&pipe->queue);
            if (!QueueLocked(irp, &pipe->queue, pipe, 0, buffer, urb)) {
                done.Add(irp, USBD_STATUS_CANCELED);
                return STATUS_PENDING;
            }
            const LONGLONG now = clock_.Now();
            if (iso) {
                auto& t = urb->UrbIsochronousTransfer;
                const std::int64_t start = clock_.IndexOf(t.StartFrame, BusClock::FrameIndex(now));
                const std::uint32_t perFrame = device.highSpeed ? 8 : 1;
                pipe->endFrame = start + t.NumberOfPackets / perFrame;
                t.ErrorCount = 0;
                due = BusClock::FrameStart(start + 1);
            } else if (first) {
                pipe->due = due = BusClock::NextMicroframe(now);
            }
        }
    }
    if (!USBD_SUCCESS(status))
        return Fail(irp, urb, status);
    ArmAt(due);
    return STATUS_PENDING;
}

USBD_STATUS HostController::CheckIsoLocked(const BusDevice& device, const Pipe& pipe,
                                           PURB urb) const {
    const auto& t = urb->UrbIsochronousTransfer;
    const ULONG packets = t.NumberOfPackets;
    if (packets == 0 || packets > USBD_MAX_ISO_PACKETS || (device.highSpeed && packets % 8 != 0))
        return USBD_STATUS_INVALID_PARAMETER;
    if (urb->UrbHeader.Length < GET_ISO_URB_SIZE(packets))
        return USBD_STATUS_INVALID_PARAMETER;
    if (t.TransferFlags & USBD_START_ISO_TRANSFER_ASAP)
        return USBD_STATUS_INVALID_PARAMETER; // every transfer names its start frame here
    const std::int64_t current = BusClock::FrameIndex(clock_.Now());
    const std::int64_t start = clock_.IndexOf(t.StartFrame, current);
    if (start <= current || start - current > USBD_ISO_START_FRAME_RANGE || start < pipe.endFrame)
        return USBD_STATUS_BAD_START_FRAME;
    const ULONG length = t.TransferBufferLength;
    for (ULONG i = 0; i < packets; ++i) {
        const USBD_ISO_PACKET_DESCRIPTOR& p = t.IsoPacket[i];
        if (p.Offset > length)
            return USBD_STATUS_INVALID_PARAMETER;
        if (pipe.In()) {
            if (i + 1 < packets && t.IsoPacket[i + 1].Offset < p.Offset)
                return USBD_STATUS_INVALID_PARAMETER;
        } else if (p.Length > length - p.Offset) {
            return USBD_STATUS_INVALID_PARAMETER;
        }
    }
    return USBD_STATUS_SUCCESS;
}

NTSTATUS HostController::AbortPipe(BusDevice& device, PIRP irp, PURB urb) {
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    {
        Completions done(*this);
        std::lock_guard lock(mutex_);
        Pipe* pipe = device.gone ? nullptr : FindPipeLocked(device, urb->UrbPipeRequest.PipeHandle);
        if (device.gone) {
            status = USBD_STATUS_DEVICE_GONE;
        } else if (pipe == nullptr) {
            status = USBD_STATUS_INVALID_PIPE_HANDLE;
        } else {
            FailQueueLocked(&pipe->queue, done, USBD_STATUS_CANCELED);
            pipe->due = kNever;
            pipe->endFrame = std::numeric_limits<std::int64_t>::min();
            device.model->EndpointReset(pipe->address);
        }
    }
    return Fail(irp, urb, status);
}

Pipe* HostController::FindPipeLocked(BusDevice& device, USBD_PIPE_HANDLE handle) {
    if (handle == nullptr)
        return nullptr;
    for (Interface& interface : device.interfaces)
        for (auto& pipe : interface.pipes)
            if (pipe->handle == handle)
                return pipe.get();
    return nullptr;
}

void HostController::AfterRemovalLocked(TransferSlot& slot, PIRP irp) {
    if (slot.owner == nullptr)
        return;
    const LONGLONG next = BusClock::NextMicroframe(clock_.Now());
    if (slot.flags & kSlotControl) {
        auto* device = static_cast<BusDevice*>(slot.owner);
        if (device->controlActive == irp || device->controlActive == nullptr) {
            device->controlActive = nullptr;
            device->controlStage = ControlStage::Waiting;
            device->controlDue = IsListEmpty(&device->control) ? kNever : next;
        }
        Kick(device->controlDue);
        return;
    }
    auto* pipe = static_cast<Pipe*>(slot.owner);
    if (pipe->type == UsbdPipeTypeIsochronous) {
        pipe->endFrame = std::numeric_limits<std::int64_t>::min();
        const std::uint32_t perFrame = pipe->device->highSpeed ? 8 : 1;
        for (PLIST_ENTRY e = pipe->queue.Flink; e != &pipe->queue; e = e->Flink) {
            const auto& t = SlotOf(IrpOfEntry(e)).urb->UrbIsochronousTransfer;
            pipe->endFrame = clock_.IndexOf(t.StartFrame, BusClock::FrameIndex(clock_.Now())) +
                             t.NumberOfPackets / perFrame;
        }
    } else {
        pipe->due = IsListEmpty(&pipe->queue) ? kNever : next;
        Kick(pipe->due);
    }
}

} // namespace platform::usb
