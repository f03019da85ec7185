// A pipe of the configuration bound for transfers of the driver's own.
#pragma once

#include "driver/core/usb_configuration.h"

class UsbPipe {
public:
    UsbPipe() = default;
    UsbPipe(const UsbPipe&) = delete;
    UsbPipe& operator=(const UsbPipe&) = delete;

    // Copies the first pipe with that endpoint address; STATUS_UNSUCCESSFUL when there is none.
    NTSTATUS Bind(UsbDevice& device, const UsbConfiguration& configuration, UCHAR endpointAddress);
    void Unbind() { device_ = nullptr; }
    bool Bound() const { return device_ != nullptr; }

    // Synchronous requests (500 ms); STATUS_INTERNAL_ERROR when the pipe is not bound.
    NTSTATUS Reset();
    NTSTATUS Abort();
    // One bulk or interrupt transfer from host to device; the transferred length is written
    // only on success.
    NTSTATUS Write(const void* buffer, ULONG length, PULONG transferred, ULONG timeoutMs);

    const USBD_PIPE_INFORMATION& Information() const { return information_; }

private:
    NTSTATUS PipeRequest(USHORT function);

    UsbDevice* device_ = nullptr;
    USBD_PIPE_INFORMATION information_{};
};
