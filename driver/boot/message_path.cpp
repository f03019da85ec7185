// The message path: the interrupt IN and OUT pipes of interface 0, the commands going out on
// one and the device's messages coming in on the other.
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

NTSTATUS UsbFunctionDevice::OpenMessagePath() {
    if (messageIn_.Active())
        return AsNtStatus(ZENTOR_STATUS_REJECTED);
    if (configuration_.FindEntry(0) == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_SUCH_IF);
    const USBD_PIPE_INFORMATION* in = configuration_.FindPipe(UsbdPipeTypeInterrupt, true, 0);
    const USBD_PIPE_INFORMATION* out = configuration_.FindPipe(UsbdPipeTypeInterrupt, false, 0);
    if (in == nullptr || out == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_SUCH_EP);

    NTSTATUS status = messageIn_.CreateBuffer(Lower().StackSize());
    if (!NT_SUCCESS(status))
        return status;
    transport_.SetDeviceObject(deviceObject_);
    transport_.SetPipeResetCallback(MessagePipeReset, this);
    status = messageIn_.Pipe().Bind(Lower(), configuration_, in->EndpointAddress);
    if (NT_SUCCESS(status))
        status = transport_.BindPipe(Lower(), configuration_, out->EndpointAddress);
    if (NT_SUCCESS(status))
        status = messageIn_.Pipe().Reset();
    if (!NT_SUCCESS(status)) {
        transport_.Close();
        messageIn_.Pipe().Unbind();
        messageIn_.FreeBuffer();
        return status;
    }
    // MIDI output goes out on the same OUT pipe from now on; the transport resets the pipe
    // when one of its transfers fails.
    const KIRQL irql = driver_->LockSpin();
    midiPorts_.SetPipe(out, &transport_);
    driver_->UnlockSpin(irql);
    // A transfer that fails at once ends reception, as a failed transfer does later.
    messageIn_.Start();
    return STATUS_SUCCESS;
}

void UsbFunctionDevice::CloseMessagePath(bool connected) {
    // MIDI output holds its data until the path opens again.
    midiPorts_.Quiesce();
    transport_.Close();
    if (messageIn_.Created()) {
        messageIn_.Stop(connected);
        messageIn_.FreeBuffer();
    }
    messageIn_.Pipe().Unbind();
}

void UsbFunctionDevice::MessagePipeReset(PVOID context) {
    auto* self = static_cast<UsbFunctionDevice*>(context);
    const KIRQL irql = self->driver_->LockSpin();
    self->midiPorts_.OnPipeReset();
    self->driver_->UnlockSpin(irql);
}

void UsbFunctionDevice::DispatchDeviceMessage(const UCHAR* bytes, ULONG length) {
    // A message is exactly the bytes received: [code, n, n bytes].
    if (length < 2 || length > kMessageBytes || bytes[1] > kMessagePayloadBytes ||
        ULONG{bytes[1]} + 2 != length) {
        ++ignoredMessages_;
        return;
    }
    const UCHAR code = bytes[0];
    const UCHAR n = bytes[1];
    if (code == kMessageCommand && length >= 4) {
        transport_.OnResponse(bytes, length);
    } else if (code == kMessageStatus && n == 2) {
        RtlCopyMemory(lastStatusMessage_, bytes, sizeof lastStatusMessage_);
    } else if (code >= kMessageMidiInput && code < kMessageMidiInput + kMessageMidiPorts) {
        OnMidiInput(static_cast<UCHAR>(code - kMessageMidiInput), bytes + 2, n);
    } else if (code >= kMessageMidiOutput && code < kMessageMidiOutput + kMessageMidiPorts &&
               n == 3) {
        OnMidiAcknowledge(static_cast<UCHAR>(code - kMessageMidiOutput), bytes[3], bytes[4]);
    } else if (code >= kMessageMidiReset && code < kMessageMidiReset + kMessageMidiPorts &&
               n == 0) {
        OnMidiReset(static_cast<UCHAR>(code - kMessageMidiReset));
    } else {
        ++ignoredMessages_;
    }
}
