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

CommandTransport::CommandTransport() {
    KeInitializeSpinLock(&lock_);
    InitializeListHead(&queue_);
    KeInitializeEvent(&writeIdle_, NotificationEvent, TRUE);
    KeInitializeTimer(&timer_);
    KeInitializeDpc(&timerDpc_, ResponseTimeout, this);
}

CommandTransport::~CommandTransport() {
    Close();
    sendWork_.CancelAndWait();
    KeCancelTimer(&timer_);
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
    KeReleaseSpinLock(&lock_, irql);
    return STATUS_SUCCESS;
}

void CommandTransport::Close() {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    bound_ = false;
    if (outstanding_ != nullptr) {
        StopTimer();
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
    KeReleaseSpinLock(&lock_, irql);
    KeWaitForSingleObject(&writeIdle_, Executive, KernelMode, FALSE, nullptr);
    pipe_.Unbind();
}

void CommandTransport::Submit(DeviceCommand* command) {
    KIRQL irql;
    KeAcquireSpinLock(&lock_, &irql);
    InsertTailList(&queue_, &command->Link);
    KeReleaseSpinLock(&lock_, irql);
    SendNext();
}

// With the lock held: the first queued command when none is outstanding. Commands that find
// the pipe unbound complete at once.
bool CommandTransport::TakeNext(DeviceCommand** next) {
    while (outstanding_ == nullptr && !IsListEmpty(&queue_)) {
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
        if (NT_SUCCESS(status) && transferred != command->Length)
            status = AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH);

        KeAcquireSpinLock(&lock_, &irql);
        bool sent = false;
        if (command->Finished) {
            // The response or the abort came during the write.
            outstanding_ = nullptr;
            Complete(command, command->Status);
        } else if (!NT_SUCCESS(status)) {
            outstanding_ = nullptr;
            Complete(command, status);
        } else {
            ArmTimer(command->TimeoutMs);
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
            StopTimer();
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
    if (self->timerArmed_ && KeQueryInterruptTime() >= self->deadline_) {
        self->timerArmed_ = false;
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

void CommandTransport::Complete(DeviceCommand* command, NTSTATUS status) {
    command->Status = status;
    // The issuer may free the command as soon as it learns the result.
    if (command->Done != nullptr)
        command->Done(command->DoneContext, command);
    else if (command->DoneEvent != nullptr)
        KeSetEvent(command->DoneEvent, IO_NO_INCREMENT, FALSE);
}

void CommandTransport::ArmTimer(ULONG timeoutMs) {
    const LONGLONG due = static_cast<LONGLONG>(timeoutMs) * 10000;
    deadline_ = KeQueryInterruptTime() + static_cast<ULONGLONG>(due);
    timerArmed_ = true;
    LARGE_INTEGER dueTime;
    dueTime.QuadPart = -due;
    KeSetTimer(&timer_, dueTime, &timerDpc_);
}

void CommandTransport::StopTimer() {
    timerArmed_ = false;
    KeCancelTimer(&timer_);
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
