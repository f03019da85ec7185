#include "driver/boot/command_transport.h"

#include "driver/core/pool.h"
#include "driver/core/status.h"

namespace {

constexpr ULONG kWriteTimeoutMs = 500;

DeviceCommand* CommandOf(PLIST_ENTRY entry) {
    return CONTAINING_RECORD(entry, DeviceCommand, Link);
}

// The status a response gives its command.
NTSTATUS ResponseStatus(const DeviceCommand& command, const UCHAR* message, ULONG length) {
    if (message[2] == command.Code)
        return STATUS_SUCCESS;
    if (message[2] == kResponseError)
        return length == 8 ? AsNtStatus(ZentorDeviceErrorStatus(message[4]))
                           : AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);
    return AsNtStatus(ZENTOR_STATUS_INVALID_TYPE);
}

} // namespace

void DeviceCommand::Initialize(UCHAR code, UCHAR length, ULONG timeoutMs) {
    RtlZeroMemory(this, sizeof *this);
    InitializeListHead(&Link);
    Code = code;
    Length = length;
    TimeoutMs = timeoutMs;
    Status = AsNtStatus(ZENTOR_STATUS_FAILED);
}

DeviceCommand* DeviceCommand::Allocate(UCHAR code, UCHAR length, ULONG timeoutMs) {
    auto* command = static_cast<DeviceCommand*>(AllocateZeroed(sizeof(DeviceCommand), kTagObject));
    if (command != nullptr)
        command->Initialize(code, length, timeoutMs);
    return command;
}

void DeviceCommand::Free(DeviceCommand* command) {
    ExFreePoolWithTag(command, kTagObject);
}

CommandTransport::CommandTransport() : timer_(ResponseTimeout, this) {
    KeInitializeSpinLock(&lock_);
    InitializeListHead(&queue_);
    KeInitializeEvent(&writeIdle_, NotificationEvent, TRUE);
    KeInitializeEvent(&resetIdle_, NotificationEvent, TRUE);
}

CommandTransport::~CommandTransport() {
    Close(); // the reset work item has finished too
    sendWork_.CancelAndWait();
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    timer_.Disarm();
    KeReleaseSpinLock(&lock_, irql);
    KeFlushQueuedDpcs(); // a time-out DPC already queued has run
}

NTSTATUS CommandTransport::BindPipe(UsbDevice& device, const UsbConfiguration& configuration,
                                    UCHAR endpointAddress) {
    NTSTATUS status = pipe_.Bind(device, configuration, endpointAddress);
    if (NT_SUCCESS(status))
        status = pipe_.Reset();
    if (!NT_SUCCESS(status)) {
        pipe_.Unbind();
        return status;
    }
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    bound_ = true;
    halted_ = false;
    pipeResets_ = 0;
    KeReleaseSpinLock(&lock_, irql);
    return STATUS_SUCCESS;
}

void CommandTransport::Close() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    bound_ = false;
    if (outstanding_ != nullptr) {
        timer_.Disarm();
        DeviceCommand* command = outstanding_;
        if (writing_) {
            // Its message is still being written: the sender completes it when the write
            // has returned.
            if (!command->Finished) {
                command->Finished = true;
                command->Status = AsNtStatus(ZENTOR_STATUS_ABORTED);
            }
        } else {
            outstanding_ = nullptr;
            Complete(command, AsNtStatus(ZENTOR_STATUS_ABORTED));
        }
    }
    while (!IsListEmpty(&queue_))
        Complete(CommandOf(RemoveHeadList(&queue_)), AsNtStatus(ZENTOR_STATUS_ABORTED));
    halted_ = false;
    KeReleaseSpinLock(&lock_, irql);
    resetWork_.CancelAndWait();
    KeWaitForSingleObject(&writeIdle_, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&resetIdle_, Executive, KernelMode, FALSE, nullptr);
    pipe_.Unbind();
}

void CommandTransport::Submit(DeviceCommand* command) {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    InsertTailList(&queue_, &command->Link);
    KeReleaseSpinLock(&lock_, irql);
    SendNext();
}

// With the lock held: the first queued command when none is outstanding and the pipe is not
// waiting for its reset. Commands that find the pipe unbound complete at once.
bool CommandTransport::TakeNext(DeviceCommand** next) {
    while (outstanding_ == nullptr && !IsListEmpty(&queue_)) {
        if (bound_ && (halted_ || resetting_))
            return false;
        DeviceCommand* command = CommandOf(RemoveHeadList(&queue_));
        if (!bound_) {
            Complete(command, AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE));
            continue;
        }
        command->Sequence = sequence_++;
        command->Message[0] = kMessageCommand;
        command->Message[1] = static_cast<UCHAR>(command->Length - 2);
        command->Message[2] = command->Code;
        command->Message[3] = command->Sequence;
        outstanding_ = command;
        writing_ = true;
        KeClearEvent(&writeIdle_);
        *next = command;
        return true;
    }
    return false;
}

void CommandTransport::SendNext() {
    for (;;) {
        ResetWhileHalted();
        KIRQL irql;
        KeAcquireSpinLock(&lock_, &irql);
        DeviceCommand* command = nullptr;
        const bool send = TakeNext(&command);
        KeReleaseSpinLock(&lock_, irql);
        if (!send)
            return;

        ULONG transferred = 0;
        NTSTATUS status =
            pipe_.Write(command->Message, command->Length, &transferred, kWriteTimeoutMs);
        const bool halted = UsbPipe::LeftHalted(status);
        if (NT_SUCCESS(status) && transferred != command->Length)
            status = AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);

        KeAcquireSpinLock(&lock_, &irql);
        if (halted && bound_)
            halted_ = true; // reset before the next command (the loop's next turn)
        bool sent = false;
        if (command->Finished) {
            // The response or the abort came during the write.
            outstanding_ = nullptr;
            Complete(command, command->Status);
        } else if (!NT_SUCCESS(status)) {
            outstanding_ = nullptr;
            Complete(command, status);
        } else {
            timer_.Arm(command->TimeoutMs);
            sent = true;
        }
        writing_ = false;
        KeSetEvent(&writeIdle_, IO_NO_INCREMENT, FALSE);
        KeReleaseSpinLock(&lock_, irql);
        if (sent)
            return;
    }
}

void CommandTransport::OnResponse(const UCHAR* message, ULONG length) {
    KeAcquireSpinLockAtDpcLevel(&lock_);
    DeviceCommand* command = outstanding_;
    if (command != nullptr && !command->Finished && length >= 4 && length <= kMessageBytes &&
        message[3] == command->Sequence) {
        RtlCopyMemory(command->Response, message, length);
        command->ResponseLength = static_cast<UCHAR>(length);
        const NTSTATUS status = ResponseStatus(*command, message, length);
        if (writing_) {
            command->Finished = true;
            command->Status = status;
        } else {
            timer_.Disarm();
            outstanding_ = nullptr;
            Complete(command, status);
            SendLater();
        }
    }
    KeReleaseSpinLockFromDpcLevel(&lock_);
}

VOID CommandTransport::ResponseTimeout(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<CommandTransport*>(context);
    KeAcquireSpinLockAtDpcLevel(&self->lock_);
    // A DPC that a later command's timer overtook finds its deadline not yet due.
    if (self->timer_.TakeDue()) {
        DeviceCommand* command = self->outstanding_;
        if (command != nullptr && !self->writing_) {
            self->outstanding_ = nullptr;
            self->Complete(command, AsNtStatus(ZENTOR_STATUS_TIMEOUT));
            self->SendLater();
        }
    }
    KeReleaseSpinLockFromDpcLevel(&self->lock_);
}

VOID CommandTransport::SendWork(PDEVICE_OBJECT, PVOID context, PVOID) {
    static_cast<CommandTransport*>(context)->SendNext();
}

bool CommandTransport::ResetHaltedPipe() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    const bool bound = bound_;
    if (bound)
        halted_ = true;
    KeReleaseSpinLock(&lock_, irql);
    return bound && deviceObject_ != nullptr &&
           resetWork_.Queue(deviceObject_, ResetWork, this, nullptr);
}

VOID CommandTransport::ResetWork(PDEVICE_OBJECT, PVOID context, PVOID) {
    auto* self = static_cast<CommandTransport*>(context);
    self->SendNext(); // resets first; then the commands that waited for it
}

void CommandTransport::ResetWhileHalted() {
    for (;;) {
        KIRQL irql;
        KeAcquireSpinLock(&lock_, &irql);
        if (!halted_ || resetting_ || !bound_) {
            KeReleaseSpinLock(&lock_, irql);
            return;
        }
        halted_ = false;
        resetting_ = true;
        KeClearEvent(&resetIdle_);
        KeReleaseSpinLock(&lock_, irql);
        pipe_.Reset(); // a reset that fails leaves the next transfer to fail and ask again
        // The pipe's other user goes on (a transfer of its own that fails again marks the pipe
        // halted, and this loop resets it once more).
        if (resetCallback_ != nullptr)
            resetCallback_(resetContext_);
        KeAcquireSpinLock(&lock_, &irql);
        resetting_ = false;
        ++pipeResets_;
        KeSetEvent(&resetIdle_, IO_NO_INCREMENT, FALSE);
        KeReleaseSpinLock(&lock_, irql);
    }
}

void CommandTransport::Complete(DeviceCommand* command, NTSTATUS status) {
    command->Status = status;
    // The issuer may free the command as soon as it learns the result.
    if (command->Done != nullptr)
        command->Done(command->DoneContext, command);
    else if (command->DoneEvent != nullptr)
        KeSetEvent(command->DoneEvent, IO_NO_INCREMENT, FALSE);
}

// Queued commands go out from a work item; when none can be had they are completed, so that
// no issuer waits for a command that would never be sent.
void CommandTransport::SendLater() {
    if (IsListEmpty(&queue_))
        return;
    if (deviceObject_ != nullptr && sendWork_.Queue(deviceObject_, SendWork, this, nullptr))
        return;
    while (!IsListEmpty(&queue_))
        Complete(CommandOf(RemoveHeadList(&queue_)), AsNtStatus(ZENTOR_STATUS_NO_RESOURCES));
}
