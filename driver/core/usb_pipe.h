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

    // Whether a transfer that failed with `status` left its endpoint halted, so that nothing
    // more passes until the pipe is reset: every failure on the bus does; a cancelled or
    // timed-out transfer, a device that is gone and an unbound pipe do not.
    static bool LeftHalted(NTSTATUS status) {
        return !NT_SUCCESS(status) && status != STATUS_CANCELLED && status != STATUS_IO_TIMEOUT &&
               status != STATUS_DEVICE_NOT_CONNECTED && status != STATUS_NO_SUCH_DEVICE &&
               status != STATUS_INTERNAL_ERROR;
    }

private:
    NTSTATUS PipeRequest(USHORT function);

    UsbDevice* device_ = nullptr;
    USBD_PIPE_INFORMATION information_{};
};

// The owner of a pipe that others send on too: when one of their transfers failed and left
// the pipe halted, it resets the pipe at PASSIVE_LEVEL before anything more goes out on it.
class HaltedPipeOwner {
public:
    // At or below DISPATCH_LEVEL. False when the reset cannot be arranged now (the owner then
    // resets the pipe before its own next transfer).
    virtual bool ResetHaltedPipe() = 0;

protected:
    ~HaltedPipeOwner() = default;
};
