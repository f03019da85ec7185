// The IN side of the message path: the interrupt IN pipe of interface 0 with one receive
// buffer, whose IRP and URB are made once and sent again for every message.
#pragma once

#include "driver/boot/device_command.h"
#include "driver/core/usb_pipe.h"
#include "platform/usb/usbdlib.h"

class UsbFunctionDevice;

class MessageInPipe {
public:
    explicit MessageInPipe(UsbFunctionDevice* device);
    ~MessageInPipe() { FreeBuffer(); }
    MessageInPipe(const MessageInPipe&) = delete;
    MessageInPipe& operator=(const MessageInPipe&) = delete;

    UsbPipe& Pipe() { return pipe_; }
    bool Created() const { return created_; }
    bool Active() const { return active_; }

    // The receive buffer with its MDL and an IRP of `stackSize` locations:
    // ZENTOR_STATUS_NO_MEMORY, or ZENTOR_STATUS_NO_RESOURCES without MDL or IRP. Sets the
    // created flag, no transfer in flight.
    NTSTATUS CreateBuffer(CCHAR stackSize);
    // Sets active and sends every free buffer down (PASSIVE_LEVEL, or from the completion).
    NTSTATUS Start();
    // Clears active and waits until no transfer is in flight, however long that takes: the
    // pipe is aborted when the device is connected, and a transfer still out is cancelled.
    void Stop(bool connected);
    // Frees the buffer, its IRP and MDL; nothing may be in flight.
    void FreeBuffer();

private:
    struct ReceiveBuffer {
        LIST_ENTRY Link;
        MessageInPipe* Owner;
        PMDL Mdl;
        PIRP Irp;
        URB Urb;
        UCHAR Data[kMessageBytes];
    };

    static IO_COMPLETION_ROUTINE ReceiveDone;
    // Sends one buffer down (taken off the free list, counted in flight).
    NTSTATUS Submit(ReceiveBuffer* buffer);

    UsbFunctionDevice* device_;
    UsbPipe pipe_;
    ReceiveBuffer* buffer_ = nullptr;
    bool created_ = false;
    // Guarded by the driver-wide spin lock.
    bool active_ = false;
    LIST_ENTRY free_;
    ULONG inFlight_ = 0;
    KEVENT idle_; // set while nothing is in flight
};
