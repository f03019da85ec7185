/*
 * Turns the completions of one chosen stream into millisecond steps for the listed streams.
 * AddStreams and RemoveStreams keep the lists and choose the driving stream again, and
 * DrivingCompletionLocked lets only that stream's completions into CycleLocked. Each step there
 * handles the IN streams first, takes the first one's frame schedule and has the OUT streams and
 * ASIO hosts follow it. Sending is a separate walk: SubmitListedLocked gives up the spin lock
 * around its sends, so it must cope with streams leaving the lists meanwhile.
 */
#include "driver/stream/stream_engine.h"

namespace {

// The link belongs to the shared base class; the callers' casts to the IN or OUT class hold only
// because each list takes one kind of stream.
IsoStream* FromLink(PLIST_ENTRY entry) {
    return ListLink<IsoStream>::From(entry);
}

} // namespace

// Engine and partner are set before the streams can be found in the lists. A repeated call inserts
// no stream twice, and it lists an OUT stream that was left out earlier if it is configured by
// now.
void StreamEngine::AddStreams(IsoInStream* in, IsoOutStream* out) {
    in->SetEngine(this);
    out->SetEngine(this);
    out->SetPartner(in);
    const KIRQL irql = Lock();
    if (!in->streamListed_) {
        InsertTailList(&inStreams_, &in->streamLink_.entry);
        in->streamListed_ = true;
    }
    if (!out->streamListed_ && out->Configured()) {
        InsertTailList(&outStreams_, &out->streamLink_.entry);
        out->streamListed_ = true;
    }
    ChooseDrivingLocked();
    Unlock(irql);
}

void StreamEngine::RemoveStreams(IsoInStream* in, IsoOutStream* out) {
    const KIRQL irql = Lock();
    for (IsoStream* stream : {static_cast<IsoStream*>(in), static_cast<IsoStream*>(out)})
        if (stream->streamListed_) {
            RemoveEntryList(&stream->streamLink_.entry);
            InitializeListHead(&stream->streamLink_.entry);
            stream->streamListed_ = false;
        }
    // Chosen again before the lock is left, so that driving_ and firstIn_ do not keep pointing at
    // a stream just removed.
    ChooseDrivingLocked();
    Unlock(irql);
}

IsoInStream* StreamEngine::FirstIn() const {
    return IsListEmpty(&inStreams_) ? nullptr
                                    : static_cast<IsoInStream*>(FromLink(inStreams_.Flink));
}
IsoInStream* StreamEngine::NextIn(IsoInStream* stream) const {
    PLIST_ENTRY next = stream->streamLink_.entry.Flink;
    return next == &inStreams_ ? nullptr : static_cast<IsoInStream*>(FromLink(next));
}
IsoOutStream* StreamEngine::FirstOut() const {
    return IsListEmpty(&outStreams_) ? nullptr
                                     : static_cast<IsoOutStream*>(FromLink(outStreams_.Flink));
}
IsoOutStream* StreamEngine::NextOut(IsoOutStream* stream) const {
    PLIST_ENTRY next = stream->streamLink_.entry.Flink;
    return next == &outStreams_ ? nullptr : static_cast<IsoOutStream*>(FromLink(next));
}

void StreamEngine::ChooseDrivingLocked() {
    firstIn_ = FirstIn();
    driving_ = FirstOut();
    if (driving_ == nullptr)
        driving_ = firstIn_;
}

void StreamEngine::SetActiveLocked(bool active) {
    for (IsoInStream* s = FirstIn(); s != nullptr; s = NextIn(s))
        s->SetActiveLocked(active);
    for (IsoOutStream* s = FirstOut(); s != nullptr; s = NextOut(s))
        s->SetActiveLocked(active);
}

void StreamEngine::SetDataLocked(bool on) {
    dataOn_ = on;
    for (IsoInStream* s = FirstIn(); s != nullptr; s = NextIn(s))
        s->SetDataLocked(on);
    for (IsoOutStream* s = FirstOut(); s != nullptr; s = NextOut(s))
        s->SetDataLocked(on);
}

// Completions of the other streams are ignored here; otherwise the same millisecond would be
// processed once per stream.
void StreamEngine::DrivingCompletionLocked(IsoStream& stream, ULONG packets) {
    if (&stream == driving_)
        CycleLocked(packets);
}

void StreamEngine::CycleLocked(ULONG packets) {
    // Checked for all OUT streams before the first step, so a cycle is never begun for some of
    // them only. Without OUT streams the check passes at once.
    for (IsoOutStream* s = FirstOut(); s != nullptr; s = NextOut(s))
        if (!s->ReadyToFill())
            return; // nothing is processed until the next completion
    // Saved here and restored at the return, at this IRQL (the completion's, under the lock);
    // nothing in between returns early.
    const ExtendedStateSave save(avx2_);
    const KernelForms& forms = save.Forms();
    for (ULONG ms = 0; ms < packets / kIsoPacketsPerMillisecond; ++ms) {
        if (dataOn_) {
            for (IsoInStream* s = FirstIn(); s != nullptr; s = NextIn(s)) {
                s->ResetMillisecondBuffers();
                if (s->Receiving())
                    s->ParsePackets(kIsoPacketsPerMillisecond, true, true, forms);
                else
                    s->Schedule().Clear(); // stopped by its errors: nothing to parse
            }
            // The first IN stream sets the frame counts for every OUT stream. The schedule is
            // copied, so the padding below changes the engine's copy only.
            schedule_ = firstIn_ != nullptr ? firstIn_->Schedule() : FrameSchedule{};
        } else {
            // Headers are checked and the counter followed; no audio passes.
            for (IsoInStream* s = FirstIn(); s != nullptr; s = NextIn(s))
                if (s->Receiving())
                    s->ParsePackets(2 * kIsoPacketsPerMillisecond, false, false, forms);
            schedule_.Clear();
        }
        schedule_.Pad(kIsoPacketsPerMillisecond);
        for (IsoOutStream* s = FirstOut(); s != nullptr; s = NextOut(s))
            s->RunMillisecond(schedule_, forms);
        if (asioOn_) {
            for (AsioSwitchClient* h = NextAsioHostLocked(nullptr); h != nullptr;
                 h = NextAsioHostLocked(h))
                h->SwitchLocked(schedule_.total);
            // Advances only while ASIO is on: two milliseconds of 44 and 45 frames add 89.
            frameTotal_ += schedule_.total;
        }
    }
}

void StreamEngine::ListAsioHostLocked(AsioSwitchClient* host) {
    if (host->switchListed)
        return;
    InsertTailList(&asioHosts_, &host->switchLink.entry);
    host->switchListed = true;
}

void StreamEngine::UnlistAsioHostLocked(AsioSwitchClient* host) {
    if (!host->switchListed)
        return;
    RemoveEntryList(&host->switchLink.entry);
    host->switchListed = false;
}

AsioSwitchClient* StreamEngine::NextAsioHostLocked(AsioSwitchClient* host) const {
    PLIST_ENTRY entry = host != nullptr ? host->switchLink.entry.Flink : asioHosts_.Flink;
    return entry != &asioHosts_ ? ListLink<AsioSwitchClient>::From(entry) : nullptr;
}

// With OUT streams A and B and IN stream C, the walk from null gives A, B, C and then null.
IsoStream* StreamEngine::NextListedLocked(IsoStream* stream) const {
    if (stream == nullptr) {
        if (IsoOutStream* out = FirstOut())
            return out;
        return FirstIn();
    }
    // RemoveStreams leaves an unlisted entry pointing at itself, so following it would return the
    // same stream again and never reach the list head.
    if (!stream->streamListed_)
        return nullptr; // taken off the lists meanwhile: the rest waits for the next round
    if (stream->In())
        return NextIn(static_cast<IsoInStream*>(stream));
    if (IsoOutStream* out = NextOut(static_cast<IsoOutStream*>(stream)))
        return out;
    return FirstIn();
}

void StreamEngine::SubmitOut() {
    KIRQL irql = Lock();
    SubmitListedLocked(true, irql);
    Unlock(irql);
}

void StreamEngine::SubmitListedLocked(bool outOnly, KIRQL& irql) {
    // Completions of any device come here, while another device may be closing its streams:
    // a stream with transfers to send is held (counted as outstanding) from the moment it is
    // read from the list until its queue is sent and the next one read, so that it is neither
    // unlinked nor freed meanwhile.
    IsoStream* stream = NextListedLocked(nullptr);
    // OUT streams come first in the walk, so with outOnly the first IN stream ends it.
    while (stream != nullptr && !(outOnly && stream->In())) {
        if (stream->SubmitQueueEmpty()) {
            stream = NextListedLocked(stream);
            continue;
        }
        stream->HoldLocked();
        stream->SendQueuedLocked(irql);
        // Read after the send, because the lists may have changed while the lock was free, and
        // before the hold on the current stream is released. The next stream needs no hold yet:
        // the lock is not left before it takes its own.
        IsoStream* next = NextListedLocked(stream);
        stream->ReleaseHoldLocked();
        stream = next;
    }
}
