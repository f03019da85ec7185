/*
 * Receives isochronous packets and hands their audio frames to the ports. StartLocked prepares the
 * idle transfers with zeroed buffers; ParsePackets walks the transfers in order and takes a
 * nonzero header as the sign that a packet has arrived, even before its transfer completes.
 * ParseOne derives a packet's frame count from the counters in its own and the following header
 * and notes it in schedule_. While the stream runs, a transfer is recycled once it is both
 * completed and consumed, whichever comes last; the inFlight and consumed flags carry this between
 * completion and parsing.
 */
#include "driver/stream/iso_in_stream.h"

#include "driver/core/status.h"
#include "driver/stream/hw_port.h"
#include "driver/stream/stream_engine.h"

namespace {

// Packet headers lie at quadlet-aligned slot starts of the transfer's buffer.
ULONG ReadQuadlet(const UCHAR* at) {
    return *reinterpret_cast<const ULONG*>(at);
}

void ClearQuadlet(UCHAR* at) {
    *reinterpret_cast<ULONG*>(at) = 0;
}

} // namespace

void IsoInStream::Reset() {
    IsoStream::Reset();
    stats_.ReceiverState = running_ ? kReceiverDisturbed : kReceiverBeforeStart;
}

void IsoInStream::ClearReceiverLocked() {
    stats_.ReceiverState = kReceiverBeforeStart;
    schedule_.Clear();
}

NTSTATUS IsoInStream::StartLocked() {
    if (!allocated_ || !Bound() || !Configured() || running_ || !LayoutFits())
        return AsNtStatus(ZENTOR_STATUS_INTERNAL_ERROR);
    // Asked before anything changes, so a failed query leaves the stream as it was.
    ULONG current = 0;
    const NTSTATUS status = QueryFrame(&current);
    if (!NT_SUCCESS(status))
        return status;
    StartCommonLocked(current + kIsoStartDelayFrames);
    // With firstHeaderSeen_ false, the first counter is accepted as it comes instead of counting
    // as a sequence error against expected_ 0.
    firstHeaderSeen_ = false;
    expected_ = 0;
    goodRun_ = 0;
    schedule_.Clear();
    stats_.ReceiverState = kReceiverDisturbed;
    while (!IsListEmpty(&idle_)) {
        IsoTransfer* t = CONTAINING_RECORD(RemoveHeadList(&idle_), IsoTransfer, stateLink);
        --idleCount_;
        RtlZeroMemory(t->buffer, t->bufferBytes);
        PrepareTransfer(t);
    }
    return STATUS_SUCCESS;
}

void IsoInStream::FillForSubmit(IsoTransfer* t) {
    // Every header is cleared: a packet that does not arrive this time must not be taken for
    // the one the slot held before.
    for (ULONG i = 0; i < t->packets; ++i)
        ClearQuadlet(t->buffer + i * t->slotBytes);
}

IsoStream::AfterCompletion IsoInStream::OnTransferCompleteLocked(IsoTransfer* t, PIRP irp) {
    t->inFlight = false;
    if (!running_) {
        Park(t);
        return AfterCompletion::kNothing;
    }
    bool failed = RequestFailed(irp, t);
    if (!failed) {
        const auto& iso = t->urb->UrbIsochronousTransfer;
        for (ULONG i = 0; i < t->packets; ++i) {
            const USBD_ISO_PACKET_DESCRIPTOR& p = iso.IsoPacket[i];
            // One bad packet fails the whole transfer, and so does a zero-length one while active_
            // is set. The loop still runs on, so LastUrbPacketStatus ends up with the last bad
            // status.
            if (p.Status != USBD_STATUS_SUCCESS) {
                stats_.LastUrbPacketStatus = p.Status;
                failed = true;
            } else if (active_ && p.Length == 0) {
                failed = true;
            }
        }
    }
    // A transfer marked consumed here is recycled without waiting for the parser. A good one in an
    // active stream stays in line until ConsumeParsed, unless parsing had already finished it.
    if (CountCompletion(irp, failed))
        t->consumed = true;
    else
        packetsCompleted_ += t->packets;
    if (!active_)
        t->consumed = true;
    if (t->consumed)
        Recycle(t);
    if (drivesEngine_ && active_)
        engine_->DrivingCompletionLocked(*this, t->packets);
    return AfterCompletion::kOwnQueue;
}

void IsoInStream::ResetMillisecondBuffers() {
    for (ULONG i = 0; i < hwCount_; ++i)
        hwPorts_[i]->ResetMillisecond();
}

ULONG IsoInStream::ParsePackets(ULONG packets, bool capture, bool countMissing,
                                const KernelForms& forms) {
    schedule_.Clear();
    // Ports hold from before the first packet until after the loop, however it ends, so they can
    // pass on the call's packets in one go.
    if (capture) {
        const bool asio = HwPort::AsioRingsApart(hwPorts_, hwCount_, asioApart_);
        for (ULONG i = 0; i < hwCount_; ++i)
            hwPorts_[i]->HoldCapture(asio);
    }
    ULONG consumed = 0;
    IsoTransfer* t = FirstInOrder();
    while (t != nullptr && consumed < packets) {
        if (t->cursor >= t->packets) {
            // Parsed to its end while in flight: it goes back in line at its completion.
            t = NextInOrder(t);
            continue;
        }
        const UCHAR* at = t->buffer + t->cursor * t->slotBytes;
        const ULONG header = ReadQuadlet(at);
        if (header == 0)
            break; // not received yet
        // The last slot of a transfer finds its successor in the first slot of the next one. A
        // cursor past 0 there means that header was already parsed and cleared.
        ULONG nextHeader = 0;
        if (t->cursor + 1 < t->packets) {
            nextHeader = ReadQuadlet(at + t->slotBytes);
        } else {
            IsoTransfer* next = NextInOrder(t);
            if (next != nullptr && next->cursor == 0)
                nextHeader = ReadQuadlet(next->buffer);
        }
        if (nextHeader == 0)
            break; // its successor has not arrived: parsed next time
        const ULONG length = t->urb->UrbIsochronousTransfer.IsoPacket[t->cursor].Length;
        ParseOne(header, nextHeader, length, reinterpret_cast<const ULONG*>(at + 4), capture,
                 forms);
        ClearQuadlet(const_cast<UCHAR*>(at));
        ++consumed;
        if (++t->cursor == t->packets) {
            // Fetched before ConsumeParsed, which may recycle t and so change its place in the
            // order.
            IsoTransfer* next = NextInOrder(t);
            ConsumeParsed(t);
            t = next;
        }
    }
    if (capture)
        for (ULONG i = 0; i < hwCount_; ++i)
            hwPorts_[i]->ReleaseCapture(forms);
    // A shortfall counts once per call: getting 5 packets of 8 adds 1, not 3.
    if (consumed < packets && countMissing) {
        ++stats_.PacketsMissing;
        engine_->CountFrameCounterJumpLocked();
    }
    return consumed;
}

void IsoInStream::ConsumeParsed(IsoTransfer* t) {
    t->consumed = true;
    if (!t->inFlight)
        Recycle(t);
}

// Each path appends one schedule entry, 0 for a packet without usable frames, so the entries match
// the consumed packets one for one.
void IsoInStream::ParseOne(ULONG h, ULONG h2, ULONG length, const ULONG* data, bool capture,
                           const KernelForms& forms) {
    if ((h & 0xFFFF) != kIsoSignature) {
        ++stats_.PacketHeaderInvalid;
        schedule_.Append(0);
        return;
    }
    if (h & kIsoOutFifoOverrun)
        ++stats_.HwOutFifoOverrun;
    if (h & kIsoOutFifoUnderrun) {
        ++stats_.HwOutFifoUnderrun;
        engine_->CountErrorFlagLocked();
    }
    if (h & kIsoOutFifoEmpty) {
        ++stats_.HwOutFifoEmpty;
        engine_->CountErrorFlagLocked();
    }
    if (h & kIsoInSpdifOverrun)
        ++stats_.HwInSpdifOverrun;
    if (h & kIsoInFifoFull)
        ++stats_.HwInFifoFull;

    const UCHAR counter = UCHAR(h >> 16);
    if (counter != expected_) {
        if (!firstHeaderSeen_) {
            firstHeaderSeen_ = true;
        } else {
            ++stats_.DataBlockSequenceError;
            engine_->CountFrameCounterJumpLocked();
            stats_.ReceiverState = kReceiverDisturbed;
            goodRun_ = 0; // continuity is a run of packets whose counters follow
        }
    }
    firstHeaderSeen_ = true;
    expected_ = counter;

    const bool nextValid = (h2 & 0xFFFF) == kIsoSignature;
    if (!nextValid)
        ++stats_.PacketHeaderInvalid;
    // The counter wraps, so the difference is taken modulo 256: from 252 to 2 is 6 frames.
    ULONG d = UCHAR(UCHAR(h2 >> 16) - counter);
    if (d > FramesPerMicroframe())
        d = FramesPerMicroframe();
    // A packet shorter than its frames gives only the frames it holds (the rest of its slot
    // is what an earlier round left there); the next packet's counter then counts the lost
    // ones as a sequence error.
    const ULONG blockBytes = 4 * layout_.blockQuadlets;
    // The first 4 bytes are the header, and a partial block is dropped: with 8 quadlets per block,
    // 200 bytes hold (200 - 4) / 32 = 6 frames.
    const ULONG held = blockBytes == 0 ? d : length > 4 ? (length - 4) / blockBytes : 0;
    if (d > held)
        d = held;
    if (!nextValid || d == 0) {
        ++stats_.EmptyPackets;
        goodRun_ = 0;
        stats_.ReceiverState = kReceiverDisturbed;
        schedule_.Append(0);
        return;
    }
    ++stats_.DataPackets;
    expected_ = UCHAR(expected_ + d);
    schedule_.Append(d);
    // Continuity takes one packet more than four transfers' worth: at 8 packets per transfer, the
    // 33rd good one in a row.
    if (++goodRun_ > 4 * packetsPerTransfer_) {
        goodRun_ = 0;
        if (stats_.ReceiverState == kReceiverDisturbed)
            stats_.ReceiverState = kReceiverContinuous;
    }
    if (capture)
        for (ULONG i = 0; i < hwCount_; ++i)
            hwPorts_[i]->Capture(data, d, layout_.blockQuadlets, forms);
}
