// The command transport of one function device: a queue of commands with exactly one on its
// way to the device, 8-bit sequence numbers, a response time-out per command, and the OUT
// pipe the commands travel on. MIDI output shares the pipe. A failed transfer halts the
// pipe, so after any failed write on it (a command's or a MIDI packet's) the transport resets
// it at PASSIVE_LEVEL before the next command goes out, and then tells the MIDI output.
#pragma once

#include "driver/boot/device_command.h"
#include "driver/core/deadline_timer.h"
#include "driver/core/usb_pipe.h"
#include "driver/core/work_item.h"

class CommandTransport final : public HaltedPipeOwner {
public:
    // Runs at PASSIVE_LEVEL, without the transport's lock, once the halted pipe was reset.
    using PipeResetCallback = void (*)(PVOID context);

    CommandTransport();
    ~CommandTransport();
    CommandTransport(const CommandTransport&) = delete;
    CommandTransport& operator=(const CommandTransport&) = delete;

    // The device object whose work items send queued commands and reset the pipe.
    void SetDeviceObject(PDEVICE_OBJECT deviceObject) { deviceObject_ = deviceObject; }
    // Who else sends on the pipe and waits for its reset after a failed transfer.
    void SetPipeResetCallback(PipeResetCallback callback, PVOID context) {
        resetCallback_ = callback;
        resetContext_ = context;
    }
    // Binds the OUT pipe of the message path and resets it (PASSIVE_LEVEL, under the
    // driver-wide mutex).
    NTSTATUS BindPipe(UsbDevice& device, const UsbConfiguration& configuration,
                      UCHAR endpointAddress);
    // Completes every command with ZENTOR_STATUS_ABORTED, waits for a write and a reset in
    // flight and unbinds the pipe; commands submitted afterwards complete with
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
    // Another user's transfer on the pipe failed and left it halted (at or below
    // DISPATCH_LEVEL): a work item resets it. False when no work item could be had.
    bool ResetHaltedPipe() override;
    // Pipe resets made since the pipe was bound.
    ULONG PipeResets() const { return pipeResets_; }

private:
    static KDEFERRED_ROUTINE ResponseTimeout;
    static WORK_CALLBACK SendWork;
    static WORK_CALLBACK ResetWork;

    // With the lock held.
    void Complete(DeviceCommand* command, NTSTATUS status);
    void SendLater();
    bool TakeNext(DeviceCommand** command);
    // PASSIVE_LEVEL: while a failed transfer has left the pipe halted, resets it (one reset
    // at a time) and runs the reset callback.
    void ResetWhileHalted();

    KSPIN_LOCK lock_;
    LIST_ENTRY queue_;
    DeviceCommand* outstanding_ = nullptr;
    UCHAR sequence_ = 0;
    bool writing_ = false;   // the outstanding command's write has not returned yet
    KEVENT writeIdle_;       // set while no write is in flight
    DeadlineTimer timer_;    // the outstanding command's response time-out
    bool halted_ = false;    // a failed transfer left the pipe halted: reset before writing
    bool resetting_ = false; // a reset is on its way
    KEVENT resetIdle_;       // set while no reset is on its way
    ULONG pipeResets_ = 0;
    PipeResetCallback resetCallback_ = nullptr;
    PVOID resetContext_ = nullptr;
    WorkItem sendWork_;
    WorkItem resetWork_;
    PDEVICE_OBJECT deviceObject_ = nullptr;
    UsbPipe pipe_;
    bool bound_ = false; // the pipe may be written (changed under the lock)
};
