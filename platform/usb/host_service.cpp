// One pass of the bus timer (host lock held): the isochronous packets of every frame that has
// passed, then endpoint 0, then the bulk and interrupt pipes whose moment has come. A device
// that leaves the bus during a call is detached at once and its pass ends.
#include <algorithm>
#include <array>

#include "platform/usb/host_completions.h"

namespace platform::usb {
namespace {

constexpr std::size_t kMaxIsoPipes = 32;

USBD_STATUS StatusOf(Response response) {
    switch (response) {
    case Response::Ack:
        return USBD_STATUS_SUCCESS;
    case Response::Stall:
        return USBD_STATUS_STALL_PID;
    case Response::NoResponse:
        return USBD_STATUS_DEV_NOT_RESPONDING;
    case Response::Error:
        return USBD_STATUS_XACT_ERROR;
    }
    return USBD_STATUS_XACT_ERROR;
}

PIRP Head(PLIST_ENTRY queue) {
    return IsListEmpty(queue) ? nullptr : IrpOfEntry(queue->Flink);
}

} // namespace

void HostController::ServiceLocked(LONGLONG now, Completions& done) {
    const std::int64_t frame = BusClock::FrameIndex(now);
    for (const auto& port : ports_) {
        if (port->device == nullptr)
            continue;
        BusDevice& device = *port->device;
        if (!OnBusLocked(device, done))
            continue;
        // IN endpoints the device said have something are asked now.
        const std::uint32_t ready = port->inReady.exchange(0);
        for (Interface& interface : device.interfaces)
            for (auto& pipe : interface.pipes)
                if (pipe->In() && (ready & (1u << (pipe->address & 0x0F))) &&
                    pipe->type != UsbdPipeTypeIsochronous && !IsListEmpty(&pipe->queue))
                    pipe->due = std::min(pipe->due, now);

        ServiceIsoLocked(device, frame, done);
        if (!OnBusLocked(device, done))
            continue;
        ServiceControlLocked(device, now, done);
        if (!OnBusLocked(device, done))
            continue;
        for (std::size_t i = 0; i < device.interfaces.size() && !device.gone; ++i)
            for (std::size_t p = 0; p < device.interfaces[i].pipes.size() && !device.gone; ++p) {
                Pipe& pipe = *device.interfaces[i].pipes[p];
                if (pipe.type != UsbdPipeTypeIsochronous && pipe.due <= now)
                    ServiceAsyncLocked(pipe, now, done);
            }
        OnBusLocked(device, done);
    }
}

void HostController::ServiceIsoLocked(BusDevice& device, std::int64_t currentFrame,
                                      Completions& done) {
    std::array<Pipe*, kMaxIsoPipes> pipes{};
    std::size_t count = 0;
    for (Interface& interface : device.interfaces)
        for (auto& pipe : interface.pipes)
            if (pipe->type == UsbdPipeTypeIsochronous && !IsListEmpty(&pipe->queue) &&
                count < pipes.size())
                pipes[count++] = pipe.get();
    const std::uint32_t perFrame = device.highSpeed ? 8 : 1;
    while (true) {
        // The earliest frame in which a waiting packet lies.
        std::int64_t frame = currentFrame;
        for (std::size_t i = 0; i < count; ++i) {
            const PIRP head = Head(&pipes[i]->queue);
            if (head == nullptr)
                continue;
            const TransferSlot& slot = SlotOf(head);
            const std::int64_t start =
                clock_.IndexOf(slot.urb->UrbIsochronousTransfer.StartFrame, currentFrame);
            frame = std::min(frame, start + slot.next / perFrame);
        }
        if (frame >= currentFrame)
            return;
        for (std::uint32_t microframe = 0; microframe < perFrame; ++microframe)
            for (std::size_t i = 0; i < count; ++i)
                if (!ServeIsoPacket(*pipes[i], frame, microframe, currentFrame, done))
                    return;
    }
}

bool HostController::ServeIsoPacket(Pipe& pipe, std::int64_t frame, std::uint32_t microframe,
                                    std::int64_t currentFrame, Completions& done) {
    const PIRP irp = Head(&pipe.queue);
    if (irp == nullptr)
        return true;
    TransferSlot& slot = SlotOf(irp);
    auto& t = slot.urb->UrbIsochronousTransfer;
    const std::uint32_t perFrame = pipe.device->highSpeed ? 8 : 1;
    const std::int64_t start = clock_.IndexOf(t.StartFrame, currentFrame);
    if (start + slot.next / perFrame != frame || slot.next % perFrame != microframe)
        return true;

    const std::uint32_t index = slot.next;
    USBD_ISO_PACKET_DESCRIPTOR& packet = t.IsoPacket[index];
    BusDevice& device = *pipe.device;
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    if (pipe.In()) {
        const ULONG end =
            index + 1 < t.NumberOfPackets ? t.IsoPacket[index + 1].Offset : t.TransferBufferLength;
        const std::size_t room = std::min<std::size_t>(end - packet.Offset, pipe.capacity);
        const IsoAnswer answer = device.model->IsoIn(
            pipe.address, clock_.Frame32(frame), microframe, {slot.buffer + packet.Offset, room});
        if (device.port->leave.load() == Port::kVanish) {
            DetachLocked(*device.port, done);
            return false;
        }
        status = StatusOf(answer.response);
        packet.Length = USBD_SUCCESS(status)
                            ? static_cast<ULONG>(std::min<std::size_t>(answer.length, room))
                            : 0;
    } else if (packet.Length > pipe.capacity) {
        status = USBD_STATUS_INVALID_PARAMETER; // longer than the endpoint's packets
    } else {
        const IsoAnswer answer =
            device.model->IsoOut(pipe.address, clock_.Frame32(frame), microframe,
                                 {slot.buffer + packet.Offset, packet.Length});
        if (device.port->leave.load() == Port::kVanish) {
            DetachLocked(*device.port, done);
            return false;
        }
        status = StatusOf(answer.response);
    }
    packet.Status = status;
    if (!USBD_SUCCESS(status))
        ++t.ErrorCount;
    if (++slot.next == t.NumberOfPackets)
        done.Take(irp, t.ErrorCount == t.NumberOfPackets ? USBD_STATUS_ISOCH_REQUEST_FAILED
                                                         : USBD_STATUS_SUCCESS);
    return true;
}

void HostController::ServiceControlLocked(BusDevice& device, LONGLONG now, Completions& done) {
    const PIRP irp = Head(&device.control);
    if (irp == nullptr || device.controlDue > now)
        return;
    if (device.controlStage == ControlStage::Answered) {
        FinishControlLocked(device, now, done);
        return;
    }
    if (device.controlStage != ControlStage::Waiting)
        return;

    TransferSlot& slot = SlotOf(irp);
    PURB urb = slot.urb;
    SetupPacket setup{};
    std::span<std::uint8_t> data;
    switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE: {
        const auto& r = urb->UrbControlDescriptorRequest;
        setup = {0x80, USB_REQUEST_GET_DESCRIPTOR,
                 USB_DESCRIPTOR_MAKE_TYPE_AND_INDEX(r.DescriptorType, r.Index), r.LanguageId,
                 static_cast<std::uint16_t>(r.TransferBufferLength)};
        data = {slot.buffer, r.TransferBufferLength};
        break;
    }
    case URB_FUNCTION_VENDOR_DEVICE: {
        const auto& r = urb->UrbControlVendorClassRequest;
        const bool in = USBD_TRANSFER_DIRECTION(r.TransferFlags) == USBD_TRANSFER_DIRECTION_IN;
        setup = {static_cast<std::uint8_t>((in ? 0x80 : 0x00) | (BMREQUEST_VENDOR << 5) |
                                           (r.RequestTypeReservedBits & 0x1F)),
                 r.Request, r.Value, r.Index, static_cast<std::uint16_t>(r.TransferBufferLength)};
        data = {slot.buffer, r.TransferBufferLength};
        break;
    }
    case URB_FUNCTION_SELECT_CONFIGURATION: {
        const PUSB_CONFIGURATION_DESCRIPTOR c = urb->UrbSelectConfiguration.ConfigurationDescriptor;
        setup = {0x00, USB_REQUEST_SET_CONFIGURATION,
                 static_cast<std::uint16_t>(c != nullptr ? c->bConfigurationValue : 0), 0, 0};
        break;
    }
    case URB_FUNCTION_SELECT_INTERFACE: {
        // Checked again: a configuration selected since may have changed the answer.
        const USBD_STATUS status = CheckSelectInterface(device, urb);
        if (!USBD_SUCCESS(status)) {
            FinishUnsentLocked(device, irp, status, now, done);
            return;
        }
        const auto& i = urb->UrbSelectInterface.Interface;
        setup = {BMREQUEST_TO_INTERFACE, USB_REQUEST_SET_INTERFACE, i.AlternateSetting,
                 i.InterfaceNumber, 0};
        break;
    }
    case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL: {
        Pipe* pipe = FindPipeLocked(device, urb->UrbPipeRequest.PipeHandle);
        if (pipe == nullptr) { // the pipe went with an interface selected meanwhile
            FinishUnsentLocked(device, irp, USBD_STATUS_INVALID_PIPE_HANDLE, now, done);
            return;
        }
        setup = {BMREQUEST_TO_ENDPOINT, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL,
                 pipe->address, 0};
        break;
    }
    default:
        break;
    }

    device.controlActive = irp;
    const ControlAnswer answer = device.model->Control(setup, data);
    if (device.port->leave.load() == Port::kVanish) {
        DetachLocked(*device.port, done);
        return;
    }
    if (answer.response == Response::NoResponse) {
        device.controlStage = ControlStage::Unanswered; // until the request is cancelled
        device.controlDue = kNever;
        return;
    }
    device.controlStatus = StatusOf(answer.response);
    device.controlLength = static_cast<ULONG>(std::min<std::size_t>(answer.length, data.size()));
    if (answer.delayMs > 0) {
        device.controlStage = ControlStage::Answered;
        device.controlDue = now + static_cast<LONGLONG>(answer.delayMs) * kTicksPerFrame;
        return;
    }
    FinishControlLocked(device, now, done);
}

void HostController::FinishUnsentLocked(BusDevice& device, PIRP irp, USBD_STATUS status,
                                        LONGLONG now, Completions& done) {
    device.controlActive = irp;
    device.controlStatus = status;
    device.controlLength = 0;
    FinishControlLocked(device, now, done);
}

void HostController::FinishControlLocked(BusDevice& device, LONGLONG now, Completions& done) {
    const PIRP irp = device.controlActive;
    PURB urb = SlotOf(irp).urb;
    const USBD_STATUS status = device.controlStatus;
    if (USBD_SUCCESS(status)) {
        switch (urb->UrbHeader.Function) {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        case URB_FUNCTION_VENDOR_DEVICE:
            // Short IN data and OUT data the device took only part of both succeed.
            urb->UrbControlVendorClassRequest.TransferBufferLength = device.controlLength;
            break;
        case URB_FUNCTION_SELECT_CONFIGURATION:
            ApplySelectConfigurationLocked(device, urb, done);
            break;
        case URB_FUNCTION_SELECT_INTERFACE:
            ApplySelectInterfaceLocked(device, urb, done);
            break;
        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
            if (Pipe* pipe = FindPipeLocked(device, urb->UrbPipeRequest.PipeHandle)) {
                pipe->halted = false;
                device.model->EndpointReset(pipe->address);
            }
            break;
        default:
            break;
        }
    }
    done.Take(irp, status);
    device.controlActive = nullptr;
    device.controlStage = ControlStage::Waiting;
    device.controlDue = IsListEmpty(&device.control) ? kNever : BusClock::NextMicroframe(now);
}

void HostController::ServiceAsyncLocked(Pipe& pipe, LONGLONG now, Completions& done) {
    const PIRP irp = Head(&pipe.queue);
    if (irp == nullptr) {
        pipe.due = kNever;
        return;
    }
    BusDevice& device = *pipe.device;
    TransferSlot& slot = SlotOf(irp);
    auto& r = slot.urb->UrbBulkOrInterruptTransfer;
    if (pipe.halted) {
        FailQueueLocked(&pipe.queue, done, USBD_STATUS_ENDPOINT_HALTED);
        pipe.due = kNever;
        return;
    }
    USBD_STATUS status = USBD_STATUS_SUCCESS;
    if (pipe.In()) {
        const InAnswer answer =
            device.model->BulkOrInterruptIn(pipe.address, {slot.buffer, r.TransferBufferLength});
        if (device.port->leave.load() == Port::kVanish) {
            DetachLocked(*device.port, done);
            return;
        }
        if (!answer.ready || answer.response == Response::NoResponse) {
            const InSchedule next = device.model->NextIn(pipe.address);
            switch (next.kind) {
            case InSchedule::Kind::EveryFrame:
                pipe.due = BusClock::NextFrame(now);
                break;
            case InSchedule::Kind::At:
                pipe.due = std::max(clock_.TicksOf(next.at, now), BusClock::NextMicroframe(now));
                break;
            case InSchedule::Kind::Nothing:
                pipe.due = kNever;
                break;
            }
            return;
        }
        status = StatusOf(answer.response);
        r.TransferBufferLength =
            USBD_SUCCESS(status)
                ? static_cast<ULONG>(std::min<std::size_t>(answer.length, r.TransferBufferLength))
                : 0;
    } else {
        const Response response =
            device.model->BulkOrInterruptOut(pipe.address, {slot.buffer, r.TransferBufferLength});
        if (device.port->leave.load() == Port::kVanish) {
            DetachLocked(*device.port, done);
            return;
        }
        if (response == Response::NoResponse) {
            pipe.due = kNever; // the device keeps refusing: pending until cancelled
            return;
        }
        status = StatusOf(response);
        if (!USBD_SUCCESS(status))
            r.TransferBufferLength = 0;
    }
    if (!USBD_SUCCESS(status))
        pipe.halted = true; // until the pipe is reset
    done.Take(irp, status);
    pipe.due = IsListEmpty(&pipe.queue) ? kNever : BusClock::NextMicroframe(now);
}

LONGLONG HostController::NextDueLocked(LONGLONG now) const {
    LONGLONG next = kNever;
    const std::int64_t current = BusClock::FrameIndex(now);
    for (const auto& port : ports_) {
        const BusDevice* device = port->device;
        if (device == nullptr || device->gone)
            continue;
        if (!IsListEmpty(&device->control))
            next = std::min(next, device->controlDue);
        const std::uint32_t perFrame = device->highSpeed ? 8 : 1;
        for (const Interface& interface : device->interfaces)
            for (const auto& pipe : interface.pipes) {
                if (pipe->type != UsbdPipeTypeIsochronous) {
                    next = std::min(next, pipe->due);
                    continue;
                }
                if (IsListEmpty(&pipe->queue))
                    continue;
                const TransferSlot& slot = SlotOf(IrpOfEntry(pipe->queue.Flink));
                const std::int64_t frame =
                    clock_.IndexOf(slot.urb->UrbIsochronousTransfer.StartFrame, current) +
                    slot.next / perFrame;
                next = std::min(next, BusClock::FrameStart(frame + 1));
            }
    }
    return next;
}

} // namespace platform::usb
