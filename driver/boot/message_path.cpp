// The message path: the interrupt IN and OUT pipes of interface 0.
//
// Reduced: the path finds and binds both pipes and resets the OUT pipe, as the command
// transport will; no receive buffer is created and no reception runs until the transport
// exists.
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

NTSTATUS UsbFunctionDevice::OpenMessagePath() {
    if (configuration_.FindEntry(0) == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_SUCH_IF);
    const USBD_PIPE_INFORMATION* in = configuration_.FindPipe(UsbdPipeTypeInterrupt, true, 0);
    const USBD_PIPE_INFORMATION* out = configuration_.FindPipe(UsbdPipeTypeInterrupt, false, 0);
    if (in == nullptr || out == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_SUCH_EP);
    if (messagePathOpen_)
        return AsNtStatus(ZENTOR_STATUS_REJECTED);
    NTSTATUS status = messageIn_.Bind(Lower(), configuration_, in->EndpointAddress);
    if (NT_SUCCESS(status))
        status = messageOut_.Bind(Lower(), configuration_, out->EndpointAddress);
    if (NT_SUCCESS(status))
        status = messageOut_.Reset();
    if (NT_SUCCESS(status))
        status = messageIn_.Reset();
    if (!NT_SUCCESS(status)) {
        messageIn_.Unbind();
        messageOut_.Unbind();
        return status;
    }
    messagePathOpen_ = true;
    return STATUS_SUCCESS;
}

void UsbFunctionDevice::CloseMessagePath(bool connected) {
    if (messagePathOpen_ && connected)
        messageIn_.Abort();
    messagePathOpen_ = false;
    messageIn_.Unbind();
    messageOut_.Unbind();
}
