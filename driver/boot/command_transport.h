// The command transport of one function device: a queue of commands with exactly one on its
// way to the device, 8-bit sequence numbers, a response time-out per command, and the OUT
// pipe the commands travel on.
#pragma once

#include "driver/boot/device_command.h"
#include "driver/core/usb_pipe.h"
#include "driver/core/work_item.h"

class CommandTransport {
public:
    CommandTransport();
    ~CommandTransport();
    CommandTransport(const CommandTransport&) = delete;
    CommandTransport& operator=(const CommandTransport&) = delete;

    // The device object whose work items send queued commands.
    void SetDeviceObject(PDEVICE_OBJECT deviceObject) { deviceObject_ = deviceObject; }
    // Binds the OUT pipe of the message path and resets it (PASSIVE_LEVEL, under the
    // driver-wide mutex).
    NTSTATUS BindPipe(UsbDevice& device, const UsbConfiguration& configuration,
                      UCHAR endpointAddress);
    // Completes every command with ZENTOR_STATUS_ABORTED, waits for a write in flight and
    // unbinds the pipe; commands submitted afterwards complete with
    // ZENTOR_STATUS_NOT_POSSIBLE.
    void Close();

    // Appends the command and tries to send (PASSIVE_LEVEL). Returns at once; the result
    // comes through the command's callback or event.
    void Submit(DeviceCommand* command);
    // Sends the first queued command unless one is outstanding (PASSIVE_LEVEL).
    void SendNext();
    // A response message from the device (DISPATCH_LEVEL, driver-wide spin lock held).
    void OnResponse(const UCHAR* message, ULONG length);
    // The sequence number the next command gets.
    UCHAR NextSequence() const { return sequence_; }

private:
    static KDEFERRED_ROUTINE ResponseTimeout;
    static WORK_CALLBACK SendWork;

    // With the lock held.
    void Complete(DeviceCommand* command, NTSTATUS status);
    void ArmTimer(ULONG timeoutMs);
    void StopTimer();
    void SendLater();
    bool TakeNext(DeviceCommand** command);

    KSPIN_LOCK lock_;
    LIST_ENTRY queue_;
    DeviceCommand* outstanding_ = nullptr;
    UCHAR sequence_ = 0;
    bool writing_ = false; // the outstanding command's write has not returned yet
    KEVENT writeIdle_;     // set while no write is in flight
    KTIMER timer_;
    KDPC timerDpc_;
    bool timerArmed_ = false;
    ULONGLONG deadline_ = 0; // interrupt time at which the armed time-out is due
    WorkItem sendWork_;
    PDEVICE_OBJECT deviceObject_ = nullptr;
    UsbPipe pipe_;
    bool bound_ = false; // the pipe may be written (changed under the lock)
};
