/*
 * Packs the packets of the OUT transfers and takes the transfers back on completion. A start fills
 * the idle transfers with header-only packets, and until the stream is active a completion refills
 * and queues its transfer the same way. Once active, a completed transfer stays at the head of the
 * in-order list, and RunMillisecond packs one schedule after another into it until it is full and
 * Recycle queues it again. The methods only queue under the engine's spin lock; the sending
 * follows from the submit queue.
 */
#include "driver/stream/iso_out_stream.h"

#include "driver/core/status.h"
#include "driver/stream/hw_port.h"
#include "driver/stream/stream_engine.h"

NTSTATUS IsoOutStream::StartLocked(ULONG startFrame) {
    if (!Configured())
        return STATUS_SUCCESS;
    if (!Bound() || !allocated_ || running_ || !LayoutFits())
        return AsNtStatus(ZENTOR_STATUS_INTERNAL_ERROR);
    StartCommonLocked(startFrame);
    while (!IsListEmpty(&idle_)) {
        IsoTransfer* t = CONTAINING_RECORD(RemoveHeadList(&idle_), IsoTransfer, stateLink);
        --idleCount_;
        // Filled before it is prepared, because PrepareTransfer takes bytesUsed as the length of
        // the transfer buffer.
        FillForSubmit(t);
        PrepareTransfer(t);
    }
    return STATUS_SUCCESS;
}

void IsoOutStream::FillForSubmit(IsoTransfer* t) {
    if (t->packetsFilled == t->packets)
        return; // packed by the per-millisecond step
    t->packetsFilled = 0;
    t->bytesUsed = 0;
    t->cursor = 0;
    // Eight zero counts a round: a transfer of 16 packets takes two rounds and ends at 64 bytes,
    // four for each header.
    FrameSchedule empty = {};
    empty.Pad(kIsoPacketsPerMillisecond);
    while (t->packetsFilled < t->packets)
        BuildPackets(t, empty);
}

void IsoOutStream::BuildPackets(IsoTransfer* t, const FrameSchedule& schedule) {
    auto& iso = t->urb->UrbIsochronousTransfer;
    for (ULONG e = 0; e < schedule.count && t->packetsFilled < t->packets; ++e) {
        ULONG d = schedule.blocks[e];
        // A larger count would outgrow the packet room that LayoutFits checked at the start.
        if (d > FramesPerMicroframe())
            d = FramesPerMicroframe();
        const ULONG index = t->packetsFilled++;
        // Packets lie back to back, each a whole number of quadlets.
        ULONG* at = reinterpret_cast<ULONG*>(t->buffer + t->bytesUsed);
        // The frame count goes in the upper half, the signature in the lower: 6 frames give
        // 0x0006AAAA.
        const ULONG header = d << 16 | kIsoSignature;
        ULONG length = 4;
        if (d > 0 && data_) {
            // Quadlets no port writes (a port absent or not linked) carry silence, never what
            // the buffer held from an earlier round.
            ULONG* quadlets = at + 1;
            const ULONG q = layout_.blockQuadlets;
            // A fully played block has its q low bits set: for q = 4 that is 0xF, while a single
            // port at offset 0 gives 0x3 and the packet is zeroed first. A shift by 64 would be
            // undefined, hence the separate case; blocks beyond 64 quadlets do not fit the mask
            // and are zeroed every time.
            if (q > 64 || playedQuadlets_ != (q == 64 ? ~0ull : (1ull << q) - 1))
                RtlZeroMemory(quadlets, 4 * d * q);
            for (ULONG i = 0; i < hwCount_; ++i)
                hwPorts_[i]->Playback(quadlets, d, layout_.blockQuadlets);
            // 6 frames of 4 quadlets make 4 * (1 + 24) = 100 bytes.
            length = 4 * (1 + d * layout_.blockQuadlets);
            *at = header;
            ++stats_.DataPackets;
        } else {
            *at = kIsoSignature;
            ++stats_.EmptyPackets;
        }
        iso.IsoPacket[index].Offset = t->bytesUsed;
        iso.IsoPacket[index].Length = length;
        iso.IsoPacket[index].Status = 0xFFFFFFFF;
        t->bytesUsed += length;
        t->cursor = t->bytesUsed;
    }
}

void IsoOutStream::Gather(const FrameSchedule& schedule, const KernelForms& forms) {
    // Ports that share nothing gather the millisecond in one go; the others packet by packet,
    // in port order within each packet (a KS stream over several ports, the upmixer's inputs
    // fed by two ports).
    ULONG upmixed = 0;
    for (ULONG i = 0; i < hwCount_; ++i)
        if (hwPorts_[i]->UpmixerLink() != nullptr)
            ++upmixed;
    bool together[kMaxHwPorts] = {};
    bool anyTogether = false;
    for (ULONG i = 0; i < hwCount_; ++i) {
        HwPort* port = hwPorts_[i];
        // Ports with an upmixer link go packet by packet only when at least two of them have one.
        together[i] = !port->GathersAlone() || (upmixed > 1 && port->UpmixerLink() != nullptr);
        if (together[i])
            anyTogether = true;
        else
            port->GatherPackets(schedule.blocks, schedule.count, schedule.total, forms);
    }
    if (!anyTogether)
        return;
    for (ULONG e = 0; e < schedule.count; ++e)
        for (ULONG i = 0; i < hwCount_; ++i)
            if (together[i])
                hwPorts_[i]->Gather(schedule.blocks[e]);
}

bool IsoOutStream::ReadyToFill() const {
    const IsoTransfer* t = FirstInOrder();
    return t != nullptr && !t->inFlight;
}

void IsoOutStream::RunMillisecond(const FrameSchedule& schedule, const KernelForms& forms) {
    for (ULONG i = 0; i < hwCount_; ++i)
        hwPorts_[i]->ResetMillisecond();
    for (ULONG i = 0; i < virtualCount_; ++i)
        virtualPorts_[i]->ResetMillisecond();
    Gather(schedule, forms);
    if (processing_ != nullptr)
        processing_->ProcessMillisecond(schedule.total, forms);
    const bool asio = HwPort::AsioRingsApart(virtualPorts_, virtualCount_, asioApart_);
    for (ULONG i = 0; i < virtualCount_; ++i)
        virtualPorts_[i]->HoldCapture(asio);
    for (ULONG e = 0; e < schedule.count; ++e)
        for (ULONG i = 0; i < virtualCount_; ++i)
            virtualPorts_[i]->VirtualCapture(schedule.blocks[e]);
    for (ULONG i = 0; i < virtualCount_; ++i)
        virtualPorts_[i]->ReleaseCapture(forms);

    // The ports and the processing have run by now even if no transfer is free; such a millisecond
    // is simply not packed.
    if (!running_ || !ReadyToFill())
        return;
    IsoTransfer* t = FirstInOrder();
    BuildPackets(t, schedule);
    // Recycle's FillForSubmit sees the full count and keeps these packets instead of writing empty
    // ones.
    if (t->packetsFilled == t->packets)
        Recycle(t);
}

IsoStream::AfterCompletion IsoOutStream::OnTransferCompleteLocked(IsoTransfer* t, PIRP irp) {
    t->inFlight = false;
    t->packetsFilled = 0;
    t->bytesUsed = 0;
    t->cursor = 0;
    if (!running_) {
        Park(t);
        return AfterCompletion::kNothing;
    }
    bool failed = RequestFailed(irp, t);
    const auto& iso = t->urb->UrbIsochronousTransfer;
    // The URB can succeed while single packets fail; one bad packet makes the whole transfer count
    // as failed.
    if (!failed && iso.ErrorCount != 0) {
        for (ULONG i = 0; i < t->packets; ++i)
            if (iso.IsoPacket[i].Status != USBD_STATUS_SUCCESS)
                stats_.LastUrbPacketStatus = iso.IsoPacket[i].Status;
        failed = true;
    }
    if (!CountCompletion(irp, failed))
        packetsCompleted_ += t->packets;
    if (active_) {
        // Stays first in line; the per-millisecond steps fill it.
        if (errorState_ != kIsoErrorNone)
            Park(t);
        else
            engine_->DrivingCompletionLocked(*this, t->packets);
    } else {
        Recycle(t);
    }
    return AfterCompletion::kEveryStream;
}
