#include "driver/core/usb_pipe.h"

NTSTATUS UsbPipe::Bind(UsbDevice& device, const UsbConfiguration& configuration,
                       UCHAR endpointAddress) {
    const USBD_PIPE_INFORMATION* pipe = configuration.FindPipeByAddress(endpointAddress);
    if (pipe == nullptr)
        return STATUS_UNSUCCESSFUL;
    information_ = *pipe;
    device_ = &device;
    return STATUS_SUCCESS;
}

NTSTATUS UsbPipe::PipeRequest(USHORT function) {
    if (device_ == nullptr)
        return STATUS_INTERNAL_ERROR;
    URB urb{};
    urb.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
    urb.UrbHeader.Function = function;
    urb.UrbPipeRequest.PipeHandle = information_.PipeHandle;
    return device_->SubmitUrb(&urb, kUsbRequestTimeoutMs);
}

NTSTATUS UsbPipe::Reset() {
    return PipeRequest(URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL);
}

NTSTATUS UsbPipe::Abort() {
    return PipeRequest(URB_FUNCTION_ABORT_PIPE);
}

NTSTATUS UsbPipe::Write(const void* buffer, ULONG length, PULONG transferred, ULONG timeoutMs) {
    if (device_ == nullptr)
        return STATUS_INTERNAL_ERROR;
    URB urb{};
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                           information_.PipeHandle, const_cast<void*>(buffer),
                                           nullptr, length, USBD_TRANSFER_DIRECTION_OUT, nullptr);
    const NTSTATUS status = device_->SubmitUrb(&urb, timeoutMs);
    if (NT_SUCCESS(status) && transferred != nullptr)
        *transferred = urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    return status;
}
