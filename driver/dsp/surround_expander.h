// The upmixer's signal processing: stereo playback expanded to six channels (front left and
// right, centre, LFE, rear left and right with a four-line reverb), in blocks of 32 samples
// at 44.1 or 48 kHz; at 88.2/96 and 176.4/192 kHz the input is decimated by 2 or 4 and the
// outputs interpolated back. Exactly n frames come out for n frames in at every rate: the
// decimator carries an incomplete group of input frames in its phase, and up to three
// interpolated frames wait for the next call. Integer only, no allocation: all state
// (170 KB, most of it the reverb lines) lives in the object.
#pragma once

#include "driver/dsp/fir_kernels.h"
#include "driver/dsp/folded_stage_history.h"
#include "driver/dsp/stage_history.h"
#include "driver/dsp/stage_tables.h"
#include "driver/dsp/upmixer_tables.h"

// The settings in the units clients use (0.01 dB; the reverb delay in ms).
struct UpmixerParameters {
    SHORT volC;     // centre, -2000..0
    SHORT volLfe;   // LFE, 0..2000
    SHORT volRl;    // rear, -4000..0
    SHORT rvbLevel; // reverb, -2000..1000
    SHORT rvbDelay; // rear delay, 0..10 ms
};

class SurroundExpander {
public:
    static constexpr ULONG kBlock = 32;
    static constexpr ULONG kOutputs = 6;
    enum : ULONG { kFrontLeft, kFrontRight, kCentre, kLfe, kRearLeft, kRearRight };
    // Reverb line lengths in samples.
    static constexpr ULONG kLineLengths[4] = {2640, 3080, 3960, 4840};
    static constexpr ULONG kMaxDelayMs = 10;

    // Selects the resampling and the delay unit of `rate` (a rate outside 44.1 to 192 kHz
    // keeps those of the previous one), clears every filter, reverb and block state and
    // derives the values from the stored parameters.
    void SetRate(ULONG rate);
    // Stores the parameters and derives the gains and the delay (the next block uses them).
    void SetParameters(const UpmixerParameters& parameters);
    const UpmixerParameters& Parameters() const { return parameters_; }
    // Clears every filter, reverb and block state (the parameters stay).
    void Reset();

    // Expands `frames` frames (internal sample format) into `frames` frames of each output,
    // with the kernels `forms` allows.
    void Process(const LONG* left, const LONG* right, ULONG frames, LONG* const* outputs,
                 const KernelForms& forms = KernelForms::Baseline());

    // The derived values: linear gains in Q15 and the rear delay in samples.
    LONG CentreGain() const { return gainCentre_; }
    LONG LfeGain() const { return gainLfe_; }
    LONG RearGain() const { return gainRear_; }
    LONG ReverbGain() const { return gainReverb_; }
    ULONG DelaySamples() const { return delay_; }
    // Device frames per processed sample: 1, 2 or 4.
    ULONG Factor() const { return factor_; }

private:
    // Device frames taken at a time; bounds the work buffers.
    static constexpr ULONG kChunk = 64;
    static constexpr ULONG kDelayRing = 512; // more than 10 ms at 48 kHz
    static constexpr ULONG kMaxCarry = 4;

    void Derive();
    // Takes `count` base-rate samples into the block, a run at a time up to the block's end,
    // processing each full block: `input(j, run, left, right)` writes samples j.. of the run
    // into the block's places, `output(j, run, from)` reads the outgoing samples of the last
    // block's outputs from out_[c] + from.
    template <typename Input, typename Output>
    void TakeSamples(ULONG count, Input input, Output output, const KernelForms& forms);
    // The six outputs of the block in in_ into out_.
    void ProcessBlock(const KernelForms& forms);
    // The block's rear paths: the input written into the delay lines, `delayed` read late by
    // the delay.
    void RearDelay(LONG delayed[2][kBlock]);
    void Lfe(const LONG* sum, const KernelForms& forms);
    void Reverb(ULONG side, const LONG* x, LONG* y, const KernelForms& forms);
    // The block outputs of `count` samples (in base_) to the device rate, written from
    // outputs[c] + done on.
    void Emit(ULONG count, LONG* const* outputs, ULONG done, ULONG frames,
              const KernelForms& forms);

    UpmixerParameters parameters_ = {};
    LONG gainCentre_ = 0;
    LONG gainLfe_ = 0;
    LONG gainRear_ = 0;
    LONG gainReverb_ = 0;
    ULONG delay_ = 0;
    ULONG delayUnit_ = 48;
    ULONG factor_ = 1;

    // Resampling (factor 2 or 4): the decimator of the input pair and the interpolators of
    // the three output pairs, with the interpolated frames a call could not yet emit.
    PolyphaseStage decimator_ = {};
    StageHistory decimatorHistory_;
    PolyphaseStage interpolators_[3] = {};
    StageHistory interpolatorHistories_[3];
    LONG interpolatorPhases_[kTableKSize] = {}; // the interpolators' table phase by phase
    ULONGLONG interpolatorTerms_[4] = {};
    LONG carry_[kOutputs][kMaxCarry] = {};
    ULONG carried_ = 0;

    // The block being filled (left and right, 24-bit) and the outputs of the last one.
    LONG in_[2][kBlock] = {};
    ULONG fill_ = 0;
    LONG out_[kOutputs][kBlock] = {};

    // LFE: decimation by 32, the filter at 1/32 of the rate, interpolation by 32.
    PolyphaseStage lfeDecimator_ = {};
    PolyphaseStage lfeFilter_ = {};
    PolyphaseStage lfeInterpolator_ = {};
    StageHistory lfeDecimatorHistory_;
    StageHistory lfeFilterHistory_;
    StageHistory lfeInterpolatorHistory_;
    LONG lfePhases_[kLfeResampleTaps] = {}; // the LFE interpolator's table phase by phase
    ULONGLONG lfeTerms_[32] = {};

    // Rear delay (per side) and reverb: four lines per side and the band limit of both.
    LONG rear_[2][kDelayRing] = {};
    ULONG rearPosition_ = 0;
    LONG lines_[2][2640 + 3080 + 3960 + 4840] = {};
    ULONG linePositions_[4] = {};
    PolyphaseStage reverbFilter_ = {};
    FoldedStageHistory<StageHistory::kRoomFrames> reverbFilterHistory_;

    // Work buffers: the chunk's input pairs (then the decimated pairs), the block outputs
    // that leave during the chunk, an output pair before and after interpolation, and the
    // block's LFE and reverb pairs.
    LONG chunk_[2 * kChunk] = {};
    LONG base_[kOutputs][kChunk] = {};
    LONG interpolatorIn_[2 * kChunk] = {};
    LONG interpolatorOut_[2 * (kChunk + kMaxCarry)] = {};
    LONG block_[2 * kBlock] = {};
};
