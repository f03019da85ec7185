// The streaming engine shared by every streaming device: the lists of IN and OUT streams,
// the per-millisecond step that turns received IN packets into channel data and the next OUT
// packets with the same frame counts, and the driver-wide stream error counters it feeds.
// Everything here runs under the driver-wide spin lock.
#pragma once

#include "driver/dsp/extended_state_save.h"
#include "driver/stream/asio_switch.h"
#include "driver/stream/iso_in_stream.h"
#include "driver/stream/iso_out_stream.h"
#include "driver/stream/stream_host.h"

class StreamEngine {
public:
    explicit StreamEngine(StreamHost* host) : host_(host) {
        InitializeListHead(&inStreams_);
        InitializeListHead(&outStreams_);
        InitializeListHead(&asioHosts_);
    }
    StreamEngine(const StreamEngine&) = delete;
    StreamEngine& operator=(const StreamEngine&) = delete;

    KIRQL Lock() { return host_->LockSpin(); }
    void Unlock(KIRQL irql) { host_->UnlockSpin(irql); }

    // A device's streams join or leave the lists (PASSIVE_LEVEL; takes the spin lock). An OUT
    // stream without a rate is not listed.
    void AddStreams(IsoInStream* in, IsoOutStream* out);
    void RemoveStreams(IsoInStream* in, IsoOutStream* out);
    bool HasInStreams() const { return !IsListEmpty(&inStreams_); }

    // Under the spin lock: the stream whose completions drive the per-millisecond step (the
    // first OUT stream, else the first IN stream) is chosen again.
    void ChooseDrivingLocked();
    // Under the spin lock: after a completion of `stream` with frames exchanged.
    void DrivingCompletionLocked(IsoStream& stream, ULONG packets);
    // The per-millisecond steps of one transfer of `packets` packets. Their DSP runs the AVX2
    // kernels inside a save of the extended processor state, when the processor has them and
    // the save succeeds, else the SSE2 kernels (the same samples).
    void CycleLocked(ULONG packets);
    // Under the spin lock, at each start: whether the cycles may save the AVX state and run the
    // AVX2 kernels (the processor offers AVX2 and the system enables its state).
    void CheckVectorUnitLocked() { avx2_ = Avx2Available(); }
    bool Avx2() const { return avx2_; }
    // Every listed OUT stream sends its queued transfers (without the lock).
    void SubmitOut();
    // Every listed stream (only the OUT streams when `outOnly`) sends its queued transfers,
    // under the spin lock taken at `irql`: left for each send and taken again, held at the
    // return.
    void SubmitListedLocked(bool outOnly, KIRQL& irql);

    // Stream flags across the lists.
    void SetActiveLocked(bool active);
    void SetDataLocked(bool on);
    bool DataOn() const { return dataOn_; }
    void SetAsioOnLocked(bool on) { asioOn_ = on; }
    bool AsioOn() const { return asioOn_; }
    ULONGLONG FrameTotal() const { return frameTotal_; }
    // The ASIO hosts whose buffer switching runs, in start order (under the spin lock); each
    // is told the frames of every millisecond processed while ASIO is on.
    void ListAsioHostLocked(AsioSwitchClient* host);
    void UnlistAsioHostLocked(AsioSwitchClient* host);
    AsioSwitchClient* NextAsioHostLocked(AsioSwitchClient* host) const;
    // The driver-wide stream error counters count only once the clock says so (the start-up
    // disturbances are not counted).
    void SetCountErrorsLocked(bool count) { countErrors_ = count; }
    void CountFrameCounterJumpLocked() {
        if (countErrors_)
            ++host_->StreamErrorsLocked().InFrameCounterJumps;
    }
    void CountErrorFlagLocked() {
        if (countErrors_)
            ++host_->StreamErrorsLocked().InErrorFlags;
    }

    // Iteration over the lists (under the spin lock or the mutex).
    IsoInStream* FirstIn() const;
    IsoInStream* NextIn(IsoInStream* stream) const;
    IsoOutStream* FirstOut() const;
    IsoOutStream* NextOut(IsoOutStream* stream) const;

private:
    // The listed stream after `stream` (OUT streams first, then IN streams; the first one for
    // null); null at the end or when `stream` is no longer listed.
    IsoStream* NextListedLocked(IsoStream* stream) const;

    StreamHost* host_;
    LIST_ENTRY inStreams_;
    LIST_ENTRY outStreams_;
    LIST_ENTRY asioHosts_;
    IsoStream* driving_ = nullptr;
    IsoInStream* firstIn_ = nullptr;
    bool dataOn_ = false;
    bool asioOn_ = false;
    bool countErrors_ = false;
    bool avx2_ = false;
    ULONGLONG frameTotal_ = 0; // never reset
    FrameSchedule schedule_ = {};
};
