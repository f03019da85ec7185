// The phono equaliser of one stereo input: the RIAA playback equalisation as a linear-phase
// FIR at 44.1 or 48 kHz (at 88.2 and 96 kHz the signal is decimated by 2, filtered and
// interpolated back, at 176.4 and 192 kHz decimated by 4). The capture path pushes each
// packet's frames into the input queues, runs the filter and pops as many frames from the
// output queues: a run filters pairs of frames (groups of four where the signal is decimated
// by 4) and carries the frames left over to the next run, and the output queues start with as
// many frames of silence as a run can carry, so every packet finds exactly n frames out for n
// in.
// A capture whose clients take a millisecond at once may push all its packets and run the
// filter once (PushHeld, RunHeld): the filters carry their history, so the frames out are
// the same whatever the grouping.
// Integer only, no allocation: the queues and histories live in the object.
#pragma once

#include "driver/dsp/fir_kernels.h"
#include "driver/dsp/folded_stage_history.h"
#include "driver/dsp/stage_history.h"

class PhonoFilter {
public:
    // Frames a queue can hold: the largest packet of any rate (50 frames) and the carried ones
    // (one; three at 176.4 and 192 kHz, whose packets hold at most 25).
    static constexpr ULONG kQueueRoom = 64;
    // Frames the queues hold when a capture runs the filter once a millisecond: eight of the
    // largest packets, the carried frame and the leading one (at 176.4 and 192 kHz, whose
    // packets are half as large, the three carried and three leading frames fit as well).
    static constexpr ULONG kMillisecondRoom = 8 * 50 + 2;

    // Selects the filters for `rate` (the 44.1 kHz filter at its own rate for a rate other
    // than 44.1, 48, 88.2, 96, 176.4 and 192 kHz), sizes the queues for packets of up to
    // `packetFrames` frames and resets.
    void SetRate(ULONG rate, ULONG packetFrames);
    ULONG Rate() const { return rate_; }
    // Empties the queues and the filters' histories; the output queues start with the leading
    // frames of silence (one, three where the filter decimates by 4).
    void Reset();

    // A captured frame (internal sample format); a full queue drops it and counts it.
    void Push(LONG left, LONG right) { PushWithin(capacity_, left, right); }
    // Filters the queued frames (pairs, or groups of four at 176.4 and 192 kHz; the rest wait
    // for the next run) with the kernels `forms` allows.
    void Run(const KernelForms& forms = KernelForms::Baseline()) { RunWithin(capacity_, forms); }

    // Whether `frames` more frames fit the queues beside those queued, for a run over a
    // millisecond's packets (PushHeld, then one RunHeld).
    bool TakesHeld(ULONG frames) const { return inFrames_ + frames + lead_ <= kMillisecondRoom; }
    // A captured frame for RunHeld: the queues take a millisecond (TakesHeld), beyond that
    // the frame is dropped and counted.
    void PushHeld(LONG left, LONG right) { PushWithin(kMillisecondRoom - lead_, left, right); }
    // Run over what PushHeld queued: the output queues take a millisecond too.
    void RunHeld(const KernelForms& forms) { RunWithin(kMillisecondRoom, forms); }
    // The next filtered frame; 0 and counted when none is left.
    void Pop(LONG* left, LONG* right) {
        if (outRead_ < outFrames_) {
            *left = out_[2 * outRead_];
            *right = out_[2 * outRead_ + 1];
            ++outRead_;
        } else {
            *left = *right = 0;
            ++underflows_;
        }
    }

    ULONG Overflows() const { return overflows_; }
    ULONG Underflows() const { return underflows_; }

    // The most stages on either side of the main filter (two factor-2 stages at 176.4 kHz).
    static constexpr ULONG kMostResamplingStages = 2;

private:
    // A factor-2 interpolation after the main filter: two phases of `taps` taps.
    struct Interpolation {
        const LONG* table;
        ULONG taps;
    };

    // The chain over `count` interleaved 24-bit frames (a multiple of the group) into `out`;
    // returns `count`.
    ULONG Filter(const LONG* frames, ULONG count, LONG* out, const KernelForms& forms);
    // Push with an input queue of `room` frames.
    void PushWithin(ULONG room, LONG left, LONG right) {
        if (inFrames_ < room) {
            in_[2 * inFrames_] = left;
            in_[2 * inFrames_ + 1] = right;
            ++inFrames_;
        } else {
            ++overflows_;
        }
    }
    // Run with output queues of `room` frames.
    void RunWithin(ULONG room, const KernelForms& forms);

    ULONG rate_ = 0;
    ULONG capacity_ = kQueueRoom;
    ULONG group_ = 2; // a run filters multiples of it (2, or the decimation by 4)
    ULONG lead_ = 1;  // the output queues' leading frames: the most a run carries (group - 1)
    PolyphaseStage main_ = {};
    FoldedStageHistory<1300> mainHistory_;
    // Decimations before the main filter and interpolations after it, in the order applied.
    ULONG decimations_ = 0;
    PolyphaseStage decimators_[kMostResamplingStages] = {};
    StageHistory decimatorHistories_[kMostResamplingStages];
    ULONG interpolations_ = 0;
    Interpolation interpolators_[kMostResamplingStages] = {};
    StageHistory interpolatorHistories_[kMostResamplingStages];

    LONG in_[2 * kMillisecondRoom] = {};
    ULONG inFrames_ = 0;
    LONG out_[2 * kMillisecondRoom] = {};
    ULONG outFrames_ = 0;
    ULONG outRead_ = 0;
    ULONG overflows_ = 0;
    ULONG underflows_ = 0;
    LONG work_[2][2 * kMillisecondRoom] = {};
};
