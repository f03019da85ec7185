// MidiOutPort: the output path. One packet at a time is built from the served pin's buffer,
// sent by a DPC, and finished by its acknowledgement and its completion (in either order), by
// the 100 ms retry when no acknowledgement comes, or by a failed transfer.
#include "driver/core/kernel_driver.h"
#include "driver/core/urb_request.h"
#include "driver/stream/midi_port.h"

namespace {

constexpr UCHAR kCodeMidiOutput = 128;
// How long a quiesce waits before it cancels the transfer still out once more.
constexpr LONGLONG kQuiesceStepMs = 500;

} // namespace

MidiOutPort::MidiOutPort(ULONG index, ULONGLONG handle, KernelDriver* driver, PDEVICE_OBJECT lower)
    : MidiPort(false, index, handle), driver_(driver), lower_(lower), retry_(RetryDpc, this) {
    KeInitializeEvent(&idle_, NotificationEvent, TRUE);
    KeInitializeDpc(&sendDpc_, SendDpc, this);
}

MidiOutPort::~MidiOutPort() {
    if (irp_ != nullptr)
        IoFreeIrp(irp_);
}

bool MidiOutPort::AllocateIrp() {
    irp_ = IoAllocateIrp(lower_->StackSize, FALSE);
    return irp_ != nullptr;
}

void MidiOutPort::SetPipe(const USBD_PIPE_INFORMATION* pipe, HaltedPipeOwner* owner) {
    pipe_ = pipe != nullptr ? pipe->PipeHandle : nullptr;
    pipeOwner_ = owner;
    waitingReset_ = false;
    if (pipe_ == nullptr)
        return;
    // A device whose message path opens again has forgotten a partial packet.
    partial_ = false;
    reset_ = false;
    SendNext(); // data held while there was no pipe
}

void MidiOutPort::OnPipeReset() {
    if (!waitingReset_)
        return;
    waitingReset_ = false;
    SendNext();
}

MidiPin* MidiOutPort::FindData() {
    if (served_ != nullptr) {
        if (served_->Hold() != nullptr)
            return served_;
        served_ = nullptr;
    }
    for (MidiPin* pin = NextPin(nullptr); pin != nullptr; pin = NextPin(pin)) {
        if (!pin->Running() || pin->Hold() == nullptr)
            continue;
        served_ = pin;
        done_ = 0;
        return pin;
    }
    return nullptr;
}

void MidiOutPort::SendNext() {
    if (pipe_ == nullptr || busy_ || irp_ == nullptr || waitingReset_)
        return;
    if (reset_) {
        reset_ = false;
        partial_ = false;
    }
    if (partial_)
        return; // the device sends a reset when it can take more
    // Buffers without bytes are finished at once (a bounded number per call).
    MidiPin* pin = nullptr;
    KsBufferBytes bytes{};
    for (ULONG tries = 0; tries < 8; ++tries) {
        pin = FindData();
        if (pin == nullptr)
            return;
        bytes = BytesOf(pin->Held());
        servedSize_ = bytes.size;
        if (done_ < servedSize_)
            break;
        pin->HandBackDone();
        served_ = nullptr;
        pin = nullptr;
    }
    if (pin == nullptr)
        return;
    ULONG n = servedSize_ - done_;
    if (n > kMaxPacketData)
        n = kMaxPacketData;
    packet_[0] = static_cast<UCHAR>(kCodeMidiOutput + Index());
    packet_[1] = static_cast<UCHAR>(n + 2);
    packet_[2] = 0;
    packet_[3] = sequence_++;
    RtlCopyMemory(packet_ + 4, bytes.data + done_, n);
    packetData_ = n;
    RtlZeroMemory(&urb_, sizeof urb_);
    UsbBuildInterruptOrBulkTransferRequest(&urb_, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe_,
                                           packet_, nullptr, n + 4, 0, nullptr);
    busy_ = true;
    sent_ = false;
    acknowledged_ = false;
    queued_ = true;
    KeClearEvent(&idle_);
    ++packets_;
    dpcsUsed_ = true;
    KeInsertQueueDpc(&sendDpc_, nullptr, nullptr);
}

VOID MidiOutPort::SendDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<MidiOutPort*>(context);
    KIRQL irql = self->driver_->LockSpin();
    self->queued_ = false;
    const bool send = self->pipe_ != nullptr && self->busy_;
    if (send) {
        self->submitted_ = true;
    } else {
        self->busy_ = false; // the pipe went away with the packet still here: sent again later
        --self->sequence_;
        self->UpdateIdle();
    }
    self->driver_->UnlockSpin(irql);
    if (!send)
        return;
    SendUrb(self->lower_, self->irp_, &self->urb_, SendDone, self);
}

NTSTATUS MidiOutPort::SendDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* self = static_cast<MidiOutPort*>(context);
    KIRQL irql = self->driver_->LockSpin();
    self->submitted_ = false;
    self->sent_ = true;
    const NTSTATUS status = irp->IoStatus.Status;
    if (!NT_SUCCESS(status) || !USBD_SUCCESS(self->urb_.UrbHeader.Status)) {
        // The packet's bytes are lost; the rest of the buffer goes on once the pipe, which
        // the failure left halted, has been reset.
        ++self->failedTransfers_;
        self->partial_ = false;
        if (!self->acknowledged_)
            self->done_ += self->packetData_;
        const bool halted = NT_SUCCESS(status) || UsbPipe::LeftHalted(status);
        if (halted && self->pipe_ != nullptr && self->pipeOwner_ != nullptr &&
            self->pipeOwner_->ResetHaltedPipe())
            self->waitingReset_ = true;
        self->Continue();
    } else if (self->acknowledged_) {
        self->Continue();
    } else {
        self->dpcsUsed_ = true;
        self->retry_.Arm(kRetryMs);
    }
    self->UpdateIdle();
    self->driver_->UnlockSpin(irql);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

bool MidiOutPort::OnAcknowledge(UCHAR sequence, UCHAR accepted) {
    if (!busy_ || acknowledged_ || sequence != UCHAR(sequence_ - 1))
        return false;
    ULONG taken = accepted;
    if (taken < packetData_)
        partial_ = true;
    else
        taken = packetData_;
    acknowledged_ = true;
    done_ += taken;
    byteCount_ += taken;
    if (sent_) {
        retry_.Disarm();
        Continue();
    }
    return true;
}

VOID MidiOutPort::RetryDpc(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<MidiOutPort*>(context);
    KIRQL irql = self->driver_->LockSpin();
    self->OnRetryTimer();
    self->driver_->UnlockSpin(irql);
}

void MidiOutPort::OnRetryTimer() {
    // Only the retry armed for the packet on its way, once it is due: a DPC that runs late,
    // after its own packet was acknowledged and the next one's retry armed, finds nothing due.
    if (!retry_.TakeDue() || !busy_)
        return;
    // No acknowledgement: the packet counts as delivered.
    ++retries_;
    partial_ = false;
    done_ += packetData_;
    Continue();
}

void MidiOutPort::OnReset() {
    reset_ = true;
    SendNext();
}

void MidiOutPort::Continue() {
    busy_ = false;
    if (served_ != nullptr && done_ >= servedSize_) {
        served_->HandBackDone();
        served_ = nullptr;
        servedSize_ = 0;
        done_ = 0;
    }
    SendNext();
    UpdateIdle();
}

void MidiOutPort::UpdateIdle() {
    if (!queued_ && !submitted_)
        KeSetEvent(&idle_, IO_NO_INCREMENT, FALSE);
}

void MidiOutPort::ForgetPin(MidiPin* pin) {
    if (pin != served_)
        return;
    pin->HandBackUnfinished();
    served_ = nullptr;
    servedSize_ = 0;
    done_ = 0;
}

void MidiOutPort::RemovePin(MidiPin* pin) {
    ForgetPin(pin);
    MidiPort::RemovePin(pin);
}

void MidiOutPort::Quiesce() {
    KIRQL irql = driver_->LockSpin();
    pipe_ = nullptr;
    retry_.Withdraw();
    if (KeRemoveQueueDpc(&sendDpc_)) {
        queued_ = false;
        busy_ = false;
        --sequence_; // that packet never left: its data goes out again later
    } else if (busy_ && !queued_ && !submitted_) {
        // Sent, its acknowledgement still due: finished as the retry would finish it.
        partial_ = false;
        done_ += packetData_;
        Continue();
    }
    const bool inFlight = submitted_;
    const bool flush = dpcsUsed_;
    dpcsUsed_ = false;
    UpdateIdle();
    driver_->UnlockSpin(irql);
    if (inFlight)
        IoCancelIrp(irp_);
    LARGE_INTEGER step;
    step.QuadPart = -kQuiesceStepMs * 10000;
    while (KeWaitForSingleObject(&idle_, Executive, KernelMode, FALSE, &step) != STATUS_SUCCESS)
        IoCancelIrp(irp_);
    // A retry or send DPC that was already running has finished before this returns.
    if (flush)
        KeFlushQueuedDpcs();
}
