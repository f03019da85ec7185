// The parts of an isochronous stream both directions share: set-up, transfers, preparing,
// submitting and the completion bookkeeping.
#include "driver/stream/iso_stream.h"

#include "driver/core/status.h"
#include "driver/core/urb_request.h"
#include "driver/stream/hw_port.h"
#include "driver/stream/stream_engine.h"
#include "platform/usb/usbdlib.h"

namespace {

IsoTransfer* FromOrderLink(PLIST_ENTRY entry) {
    return CONTAINING_RECORD(entry, IsoTransfer, orderLink);
}
IsoTransfer* FromStateLink(PLIST_ENTRY entry) {
    return CONTAINING_RECORD(entry, IsoTransfer, stateLink);
}

// Both factors are bounded before they are multiplied, so the product cannot overflow. 20 quadlets
// at 12 frames need 241 quadlets and pass; 22 at 12 need 265 and are refused, leaving the layout
// untouched.
NTSTATUS CheckLayout(ULONG blockQuadlets, ULONG framesPerMicroframe, IsoLayout* layout) {
    // A packet of the rate's largest frame count must fit 256 quadlets with its header.
    if (blockQuadlets > kIsoMaxPacketQuadlets || framesPerMicroframe > kIsoMaxPacketQuadlets ||
        blockQuadlets * framesPerMicroframe + 1 > kIsoMaxPacketQuadlets)
        return STATUS_INVALID_PARAMETER;
    layout->blockQuadlets = blockQuadlets;
    layout->maxPacketQuadlets = blockQuadlets * framesPerMicroframe + 1;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS IsoInLayout(ULONG i2sPorts, ULONG spdifPorts, bool compactSpdif, ULONG framesPerMicroframe,
                     IsoLayout* layout) {
    if (i2sPorts > IsoStream::kMaxHwPorts || spdifPorts > IsoStream::kMaxHwPorts)
        return STATUS_INVALID_PARAMETER;
    // With 8 I2S ports and one S/PDIF port the block has 2 * (8 + 2) = 20 quadlets, or 18 in the
    // compact layout.
    const ULONG spdifPairs = compactSpdif ? spdifPorts : 2 * spdifPorts;
    return CheckLayout(2 * (i2sPorts + spdifPairs), framesPerMicroframe, layout);
}

NTSTATUS IsoOutLayout(ULONG i2sPorts, ULONG spdifPorts, ULONG framesPerMicroframe,
                      IsoLayout* layout) {
    if (i2sPorts > IsoStream::kMaxHwPorts || spdifPorts > IsoStream::kMaxHwPorts)
        return STATUS_INVALID_PARAMETER;
    return CheckLayout(2 * (i2sPorts + spdifPorts), framesPerMicroframe, layout);
}

IsoStream::IsoStream(bool in) : in_(in) {
    InitializeListHead(&inOrder_);
    InitializeListHead(&submitQueue_);
    InitializeListHead(&idle_);
    streamLink_.Initialize(this);
    // Set from the beginning, since nothing is outstanding: a wait before the first send returns
    // at once.
    KeInitializeEvent(&idleEvent_, NotificationEvent, TRUE);
    // The qualified call makes plain that the base version runs; a derived override is not
    // reachable during construction.
    IsoStream::Reset();
}

IsoStream::~IsoStream() {
    // FreeTransfers refuses a running stream, so the flag is cleared first. An outstanding
    // transfer still keeps its memory.
    running_ = false;
    FreeTransfers();
}

void IsoStream::Reset() {
    RtlZeroMemory(&stats_, sizeof stats_);
    for (ULONG& value : stats_.MinMax)
        value = 0xFFFFFFFF;
    // The set-up values are written back after the clearing, so the statistics describe the stream
    // even before a packet has passed. A largest packet of 241 quadlets shows as 964 bytes.
    stats_.DataBlockQuadlets = layout_.blockQuadlets;
    stats_.MaxPacketBytes = 4 * layout_.maxPacketQuadlets;
    stats_.BuffersTotal = inFlight_;
    stats_.FramesPerBuffer = packetsPerTransfer_;
}

void IsoStream::Configure(const ZENTOR_RATE_ENTRY* rate, const IsoLayout& layout,
                          bool drivesEngine) {
    rate_ = rate;
    // Without a rate the layout is all zero, so LinkPorts then refuses any hardware port.
    layout_ = rate != nullptr ? layout : IsoLayout{};
    drivesEngine_ = in_ && drivesEngine;
}

NTSTATUS IsoStream::Open(UsbDevice& device, const UsbConfiguration& configuration,
                         const USB_BUS_INTERFACE_USBDI_V0& bus) {
    if (running_)
        return AsNtStatus(ZENTOR_STATUS_INTERNAL_ERROR);
    const USBD_PIPE_INFORMATION* pipe = configuration.FindPipe(UsbdPipeTypeIsochronous, in_, -1);
    if (pipe == nullptr || pipe->PipeHandle == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_SUCH_EP);
    const NTSTATUS status = pipe_.Bind(device, configuration, pipe->EndpointAddress);
    if (!NT_SUCCESS(status))
        return AsNtStatus(ZENTOR_STATUS_NO_SUCH_EP);
    device_ = &device;
    // The function and its context are kept for QueryFrame, which PrepareTransfer calls for every
    // transfer it queues.
    queryBusTime_ = bus.QueryBusTime;
    busContext_ = bus.BusContext;
    return STATUS_SUCCESS;
}

void IsoStream::Close() {
    if (running_)
        return;
    pipe_.Unbind();
    device_ = nullptr;
}

NTSTATUS IsoStream::AllocateTransfers(ULONG count, ULONG packetsPerTransfer, ULONG bytesPerPacket) {
    if (allocated_)
        return STATUS_UNSUCCESSFUL;
    // Whole milliseconds only, because the OUT side packs eight packets at a time and start frames
    // advance by packets / 8. The upper limits keep a buffer at 1 MiB or less, so the size
    // computed below cannot overflow.
    if (device_ == nullptr || count == 0 || count > 16 || packetsPerTransfer == 0 ||
        packetsPerTransfer % kIsoPacketsPerMillisecond != 0 || packetsPerTransfer > 1024 ||
        bytesPerPacket < 4 || bytesPerPacket > kIsoInSlotBytes || bytesPerPacket % 4 != 0)
        return STATUS_INVALID_PARAMETER;
    // An IN transfer whose last packet waits for the next transfer's first header is held
    // for the parser past its completion; one more transfer keeps `count` in flight meanwhile,
    // so that it is never re-sent too late for its start frame. The limits and the statistics
    // stay those of the `count` transfers in flight.
    inFlight_ = count;
    if (in_)
        ++count;
    Reset();
    transfers_ = static_cast<IsoTransfer*>(
        AllocateZeroed(SIZE_T(count) * sizeof(IsoTransfer), kTagIsoTransfers));
    if (transfers_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    transferCount_ = count;
    InitializeListHead(&inOrder_);
    InitializeListHead(&submitQueue_);
    InitializeListHead(&idle_);
    idleCount_ = 0;
    const ULONG bytes = packetsPerTransfer * bytesPerPacket;
    const ULONG urbBytes = ULONG(GET_ISO_URB_SIZE(packetsPerTransfer + 1));
    for (ULONG i = 0; i < count; ++i) {
        IsoTransfer& t = transfers_[i];
        t.index = i;
        t.stream = this;
        t.packets = packetsPerTransfer;
        t.slotBytes = bytesPerPacket;
        t.buffer = static_cast<UCHAR*>(AllocateZeroed(bytes, kTagIsoData));
        if (t.buffer != nullptr) {
            t.bufferBytes = bytes;
            t.mdl = IoAllocateMdl(t.buffer, bytes, FALSE, FALSE, nullptr);
        }
        // Failed allocations are not handled one by one: the transfer is completed as far as
        // possible and linked, and the check at the end of the loop body covers all four
        // resources.
        if (t.mdl != nullptr)
            MmBuildMdlForNonPagedPool(t.mdl);
        t.urb = static_cast<PURB>(AllocateZeroed(urbBytes, kTagIsoUrb));
        t.urbBytes = urbBytes;
        t.irp = IoAllocateIrp(device_->StackSize(), FALSE);
        InitializeListHead(&t.orderLink);
        InsertTailList(&idle_, &t.stateLink);
        ++idleCount_;
        if (t.buffer == nullptr || t.mdl == nullptr || t.urb == nullptr || t.irp == nullptr) {
            // The array came zeroed and transferCount_ is already set, so FreeTransfers can walk
            // all entries, including those this loop has not reached; their null pointers are
            // skipped.
            allocated_ = true; // so that FreeTransfers takes everything back
            FreeTransfers();
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }
    packetsPerTransfer_ = packetsPerTransfer;
    bytesPerPacket_ = bytesPerPacket;
    // Twice the playing time of all transfers: 5 transfers of 16 packets last 10 ms and give a
    // wait of 20 ms.
    waitMs_ = count * (packetsPerTransfer / kIsoPacketsPerMillisecond) * 2;
    allocated_ = true;
    stats_.BuffersTotal = inFlight_;
    stats_.FramesPerBuffer = packetsPerTransfer;
    return STATUS_SUCCESS;
}

void IsoStream::FreeTransferResources(IsoTransfer* t) {
    if (t->irp != nullptr)
        IoFreeIrp(t->irp);
    if (t->urb != nullptr)
        ExFreePoolWithTag(t->urb, kTagIsoUrb);
    // The MDL describes the buffer, so it goes before the buffer does.
    if (t->mdl != nullptr)
        IoFreeMdl(t->mdl);
    if (t->buffer != nullptr)
        ExFreePoolWithTag(t->buffer, kTagIsoData);
    RtlZeroMemory(t, sizeof *t);
}

void IsoStream::FreeTransfers() {
    // A transfer the lower driver never gave back keeps everything (never freed under it).
    if (running_ || !allocated_ || outstanding_ != 0)
        return;
    for (ULONG i = 0; i < transferCount_; ++i)
        FreeTransferResources(&transfers_[i]);
    if (transfers_ != nullptr)
        ExFreePoolWithTag(transfers_, kTagIsoTransfers);
    transfers_ = nullptr;
    transferCount_ = 0;
    inFlight_ = 0;
    InitializeListHead(&inOrder_);
    InitializeListHead(&submitQueue_);
    InitializeListHead(&idle_);
    idleCount_ = 0;
    allocated_ = false;
    waitMs_ = 1000;
}

NTSTATUS IsoStream::ResetPipe() {
    // Transfers still with the lower driver keep their count: they come back through the
    // completion routine, and the transfers are not freed before that.
    if (!pipe_.Bound() || !allocated_ || running_ || outstanding_ != 0)
        return AsNtStatus(ZENTOR_STATUS_INTERNAL_ERROR);
    return pipe_.Reset();
}

// Meant for a stopped stream: while running, completions would keep queueing transfers. The wait
// may run twice, once for the transfers to come back by themselves and once after the abort; the
// status returned is that of the last wait, and completed transfers are parked even after a
// timeout.
NTSTATUS IsoStream::WaitIdle() {
    if (!pipe_.Bound() || !allocated_)
        return STATUS_SUCCESS;
    LARGE_INTEGER timeout;
    // Negative means relative, in units of 100 ns: 20 ms becomes -200000.
    timeout.QuadPart = -LONGLONG(waitMs_) * 10000;
    NTSTATUS status = KeWaitForSingleObject(&idleEvent_, Executive, KernelMode, FALSE, &timeout);
    if (status == STATUS_TIMEOUT) {
        pipe_.Abort();
        status = KeWaitForSingleObject(&idleEvent_, Executive, KernelMode, FALSE, &timeout);
    }
    // Before an engine is set there is no lock to take, and irql is then not used further.
    const KIRQL irql = engine_ != nullptr ? engine_->Lock() : KeGetCurrentIrql();
    while (!IsListEmpty(&inOrder_)) {
        IsoTransfer* t = FromOrderLink(inOrder_.Flink);
        if (t->inFlight)
            break; // never came back: it stays where it is
        Park(t);
    }
    if (engine_ != nullptr)
        engine_->Unlock(irql);
    return status;
}

NTSTATUS IsoStream::LinkPorts(HwPort* const* ports, ULONG count, HwPort* const* virtualPorts,
                              ULONG virtualCount) {
    if (count > kMaxHwPorts || virtualCount > kMaxVirtualPorts)
        return STATUS_INVALID_PARAMETER;
    // A port owns the quadlets at its offset and the one after: in a block of 20 quadlets the last
    // valid offset is 18. All checks come before the first change, so a refused call leaves the
    // old lists in place.
    for (ULONG i = 0; i < count; ++i)
        if (ports[i] == nullptr || ports[i]->DataBlockOffset() + 2 > layout_.blockQuadlets)
            return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < virtualCount; ++i)
        if (virtualPorts[i] == nullptr)
            return STATUS_INVALID_PARAMETER;
    const KIRQL irql = engine_ != nullptr ? engine_->Lock() : KeGetCurrentIrql();
    // Goes over every slot, so that no pointer of a longer earlier list remains. The lock keeps
    // completions from seeing half-replaced lists.
    for (ULONG i = 0; i < kMaxHwPorts; ++i)
        hwPorts_[i] = i < count ? ports[i] : nullptr;
    hwCount_ = count;
    // The quadlets of a block that some port's playback always writes.
    playedQuadlets_ = 0;
    // Two bits for each port: offset 4 sets 0x30. Pairs beyond bit 63 cannot be recorded;
    // BuildPackets zeroes blocks that large anyway.
    for (ULONG i = 0; i < count; ++i)
        if (ports[i]->PlaysEveryBlock() && ports[i]->DataBlockOffset() + 2 <= 64)
            playedQuadlets_ |= 3ull << ports[i]->DataBlockOffset();
    for (ULONG i = 0; i < kMaxVirtualPorts; ++i)
        virtualPorts_[i] = i < virtualCount ? virtualPorts[i] : nullptr;
    virtualCount_ = virtualCount;
    // The cached answer belonged to the previous ports.
    asioApart_ = {};
    if (engine_ != nullptr)
        engine_->Unlock(irql);
    return STATUS_SUCCESS;
}

void IsoStream::AbandonStartLocked() {
    StopLocked();
    while (!IsListEmpty(&submitQueue_)) {
        // The submit queue and the idle list share stateLink, so the transfer must leave the first
        // before Park puts it on the second.
        IsoTransfer* t = FromStateLink(RemoveHeadList(&submitQueue_));
        // PrepareTransfer set the flag on queueing, but this transfer never reached the lower
        // driver and no completion will clear it.
        t->inFlight = false;
        Park(t);
    }
}

NTSTATUS IsoStream::QueryFrame(ULONG* frame) const {
    return queryBusTime_ != nullptr ? queryBusTime_(busContext_, frame) : STATUS_UNSUCCESSFUL;
}

// Starts with active_ and data_ off, so OUT packets carry headers alone until both are switched
// on. outstanding_ is left as it is, because it counts uses that only their own release may end.
void IsoStream::StartCommonLocked(ULONG startFrame) {
    nextStartFrame_ = startFrame;
    Reset();
    consecutiveGood_ = 0;
    consecutiveFailed_ = 0;
    totalGood_ = 0;
    packetsCompleted_ = 0;
    errorState_ = kIsoErrorNone;
    resyncNeeded_ = false;
    active_ = false;
    data_ = false;
    running_ = true;
}

// Looks at the array and not at a list; a transfer that is queued but not yet sent counts too.
bool IsoStream::AnyInFlight() const {
    for (ULONG i = 0; i < transferCount_; ++i)
        if (transfers_[i].inFlight)
            return true;
    return false;
}

IsoTransfer* IsoStream::FirstInOrder() const {
    return IsListEmpty(&inOrder_) ? nullptr : FromOrderLink(inOrder_.Flink);
}

IsoTransfer* IsoStream::NextInOrder(IsoTransfer* transfer) const {
    // The list is circular: arriving at its head means there is no next transfer. The transfer
    // given must be listed.
    PLIST_ENTRY next = transfer->orderLink.Flink;
    return next == &inOrder_ ? nullptr : FromOrderLink(next);
}

void IsoStream::Unlink(IsoTransfer* transfer) {
    // The flag makes a second call harmless, so Park and Recycle can unlink without knowing
    // whether the transfer is in line.
    if (transfer->listed) {
        RemoveEntryList(&transfer->orderLink);
        InitializeListHead(&transfer->orderLink);
        transfer->listed = false;
    }
}

// The caller must have taken the transfer off the submit queue, as its stateLink is reused here.
void IsoStream::Park(IsoTransfer* transfer) {
    Unlink(transfer);
    InsertTailList(&idle_, &transfer->stateLink);
    ++idleCount_;
}

void IsoStream::Recycle(IsoTransfer* transfer) {
    // Out of its old place first, because PrepareTransfer appends the transfer at the end of the
    // order.
    Unlink(transfer);
    if (running_ && errorState_ == kIsoErrorNone) {
        FillForSubmit(transfer);
        PrepareTransfer(transfer);
    } else {
        InsertTailList(&idle_, &transfer->stateLink);
        ++idleCount_;
    }
}

// Gives the transfer its start frame, rebuilds its URB and puts it at the end of both the in-order
// list and the submit queue. It sends nothing, since the lock is held.
void IsoStream::PrepareTransfer(IsoTransfer* t) {
    ULONG current = 0;
    const bool known = NT_SUCCESS(QueryFrame(&current));
    ULONG start = nextStartFrame_;
    const ULONG earliest = current + kIsoStartDelayFrames;
    if (resyncNeeded_) {
        // Re-anchored after failures, but never inside what is still queued on the pipe:
        // the host refuses a start before the end of the queued transfers.
        start = LONG(nextStartFrame_ - earliest) > 0 && AnyInFlight() ? nextStartFrame_ : earliest;
        resyncNeeded_ = false;
    } else if (known && LONG(start - current) < 1) {
        start = earliest; // late
    }
    // Transfers follow each other without a gap: 16 packets move the next start on by 2 frames.
    nextStartFrame_ = start + t->packets / kIsoPacketsPerMillisecond;

    auto& iso = t->urb->UrbIsochronousTransfer;
    // The packet descriptors of an OUT transfer were filled as it was packed.
    RtlZeroMemory(t->urb, offsetof(_URB_ISOCH_TRANSFER, IsoPacket));
    // The length field has 16 bits; the limit of 1024 packets in AllocateTransfers keeps the URB
    // well below that.
    t->urb->UrbHeader.Length = static_cast<USHORT>(t->urbBytes);
    t->urb->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
    t->urb->UrbHeader.Status = 0xFFFFFFFF;
    iso.PipeHandle = pipe_.Information().PipeHandle;
    iso.TransferBufferMDL = t->mdl;
    iso.StartFrame = start;
    iso.NumberOfPackets = t->packets;
    iso.ErrorCount = 0;
    if (in_) {
        iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
        iso.TransferBufferLength = t->bufferBytes;
        // IN packets have fixed slots, since their lengths are not known before they arrive; the
        // host controller side fills in each Length. OUT packets lie back to back, so only
        // bytesUsed bytes are sent.
        for (ULONG i = 0; i < t->packets; ++i) {
            iso.IsoPacket[i].Offset = i * t->slotBytes;
            iso.IsoPacket[i].Length = 0;
        }
    } else {
        iso.TransferFlags = 0;
        iso.TransferBufferLength = t->bytesUsed;
    }
    for (ULONG i = 0; i < t->packets; ++i)
        iso.IsoPacket[i].Status = 0xFFFFFFFF;

    // Set on queueing rather than on sending, so that ReadyToFill does not take a queued transfer
    // for a free one.
    t->inFlight = true;
    t->consumed = false;
    t->cursor = 0;
    InsertTailList(&inOrder_, &t->orderLink);
    t->listed = true;
    InsertTailList(&submitQueue_, &t->stateLink);
}

// Only the step from 0 to 1 clears the event and only the step back to 0 sets it; the lock keeps
// count and event in agreement.
void IsoStream::HoldLocked() {
    if (InterlockedIncrement(&outstanding_) == 1)
        KeClearEvent(&idleEvent_);
}

void IsoStream::ReleaseHoldLocked() {
    if (InterlockedDecrement(&outstanding_) == 0)
        KeSetEvent(&idleEvent_, IO_NO_INCREMENT, FALSE);
}

void IsoStream::SubmitQueued() {
    KIRQL irql = engine_->Lock();
    if (!SubmitQueueEmpty()) {
        // The submitter counts as outstanding itself, so that the stream is not closed under it.
        HoldLocked();
        SendQueuedLocked(irql);
        ReleaseHoldLocked();
    }
    engine_->Unlock(irql);
}

void IsoStream::SendQueuedLocked(KIRQL& irql) {
    StreamEngine* engine = engine_;
    // The queue is looked at afresh after each send, because completions may have added to it
    // while the lock was free.
    while (!IsListEmpty(&submitQueue_)) {
        IsoTransfer* t = FromStateLink(RemoveHeadList(&submitQueue_));
        InitializeListHead(&t->stateLink);
        // Counted before it leaves the lock: until its completion, nothing frees it.
        HoldLocked();
        // The completion routine takes the same lock and may run before the send returns, so
        // holding it here could deadlock. irql is rewritten on each new lock for the caller's
        // final unlock.
        engine->Unlock(irql);

        SendUrb(device_->LowerDevice(), t->irp, t->urb, CompletionRoutine, t);
        irql = engine->Lock();
    }
}

NTSTATUS IsoStream::CompletionRoutine(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    IsoTransfer* t = static_cast<IsoTransfer*>(context);
    IsoStream* stream = t->stream;
    StreamEngine* engine = stream->engine_;
    KIRQL irql = engine->Lock();
    // The transfer's count holds the stream until the end, across the sends' unlocked stretches.
    switch (stream->OnTransferCompleteLocked(t, irp)) {
    case AfterCompletion::kOwnQueue:
        stream->SendQueuedLocked(irql);
        break;
    case AfterCompletion::kEveryStream:
        engine->SubmitListedLocked(false, irql);
        break;
    case AfterCompletion::kNothing:
        break;
    }
    // The last touch of the stream: once its count is 0 it may be closed and freed.
    stream->ReleaseHoldLocked();
    engine->Unlock(irql);
    // Keeps the I/O manager from finishing the IRP, which belongs to the transfer and is reused.
    // It may already be on its way again by now, so neither irp nor t is touched after the switch.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

bool IsoStream::RequestFailed(PIRP irp, IsoTransfer* t) {
    const NTSTATUS irpStatus = irp->IoStatus.Status;
    const USBD_STATUS urbStatus = t->urb->UrbHeader.Status;
    // Both levels must report success; either one alone can carry the failure.
    if (NT_SUCCESS(irpStatus) && USBD_SUCCESS(urbStatus))
        return false;
    // These end the stream's resubmission: with an error state set, Recycle parks transfers
    // instead of preparing them. A cancelled IRP counts as well, and the next start clears the
    // state.
    if (irpStatus == STATUS_NO_SUCH_DEVICE || irpStatus == STATUS_DEVICE_NOT_CONNECTED ||
        irpStatus == STATUS_CANCELLED)
        errorState_ = kIsoErrorGone;
    ++stats_.IsoRequestFailed;
    stats_.LastIrpStatus = irpStatus;
    stats_.LastUrbStatus = urbStatus;
    return true;
}

bool IsoStream::CountCompletion(PIRP, bool failed) {
    if (!failed) {
        ++stats_.BuffersTransferred;
        ++consecutiveGood_;
        ++totalGood_;
        consecutiveFailed_ = 0;
        return false;
    }
    // Re-anchors only after a good run: with 4 transfers in flight, at least 8 successes must
    // precede the failure. Further failures in the same burst do not ask for it again.
    if (consecutiveGood_ >= 2 * inFlight_)
        resyncNeeded_ = true;
    consecutiveGood_ = 0;
    // With 4 in flight the count climbs to 65, and the 66th failure in a row sets the error. A
    // state already recorded by RequestFailed is not overwritten.
    if (consecutiveFailed_ <= 16 * inFlight_)
        ++consecutiveFailed_;
    else if (errorState_ == kIsoErrorNone)
        errorState_ = kIsoErrorTooManyFailures;
    return true;
}
