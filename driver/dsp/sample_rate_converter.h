// The asynchronous sample-rate converter: any of six input rates to any of six output rates
// (44.1, 48, 88.2, 96, 176.4, 192 kHz) through a fixed chain of rational and factor-2/4
// stages, with a final variable-ratio stage that absorbs a tracked clock offset. Integer
// only, no allocation: all state lives in the object.
#pragma once

#include "driver/dsp/fir_kernels.h"
#include "driver/dsp/stage_history.h"

class SampleRateConverter {
public:
    // Frames taken into the chain at a time: bounds the work buffers and the histories' use.
    static constexpr ULONG kChunkFrames = 48;
    static constexpr ULONG kMaxChainStages = 4;
    // The tracked offset is held within +-1/16 of a frame per frame (the measured input
    // rates lie within 3 % of nominal).
    static constexpr LONG kMaxRatioOffset = 1 << 26;

    // Clears all state for the pair; false (and Process yields nothing) for a rate outside
    // the table.
    bool Init(ULONG inputRate, ULONG outputRate);
    // Signed, in units of 2^-30 input frames per output frame; 0 is the nominal ratio.
    void SetRatioOffset(LONG offset);
    LONG RatioOffset() const { return final_.offset; }

    // Converts `frames` frames of the internal sample format (audio in the top 24 bits) and
    // writes at most `capacity` output frames, saturated to 24 bits and shifted left by 8;
    // returns the number written. Outputs beyond the capacity are dropped (size the output
    // with MaxOutputFrames). The kernels run in the forms `forms` allows.
    ULONG Process(const LONG* left, const LONG* right, ULONG frames, LONG* leftOut, LONG* rightOut,
                  ULONG capacity, const KernelForms& forms = KernelForms::Baseline());

    // An upper bound of the output frames for `frames` input frames at any pair and offset.
    static constexpr ULONG MaxOutputFrames(ULONG frames) {
        return 5 * frames + 9 * ((frames + kChunkFrames - 1) / kChunkFrames);
    }
    // The number of stages of the current chain (0 for an unsupported pair).
    ULONG ChainLength() const { return chainLength_; }

    // Stage kinds; a chain uses each at most once, so each kind has one history and phase.
    enum Kind : UCHAR { kA, kB, kC, kD, kE, kH, kI, kJ, kK, kF, kKinds };

private:
    static constexpr ULONG kWorkFrames = 256;
    // Room for the phase-by-phase layout of the chain's rational stages with L > 1 (the most
    // any chain takes: 44.1 to 192 kHz, A1 and K1).
    static constexpr ULONG kPhaseRoom = 160 * 102 + 2 * 16;
    static constexpr ULONG kPhaseTermRoom = 160 + 2; // and their phases' corrections

    // Runs the chain over one chunk; returns the output frames (in work_[result]).
    ULONG RunChunk(const LONG* interleaved, ULONG frames, ULONG* result, const KernelForms& forms);

    const UCHAR* chain_ = nullptr; // stage ids
    ULONG chainLength_ = 0;
    StageHistory histories_[kKinds];
    PolyphaseStage stages_[kKinds] = {};
    FinalStage final_ = {};
    LONG work_[2][2 * kWorkFrames] = {};
    LONG phases_[kPhaseRoom] = {};
    ULONGLONG phaseTerms_[kPhaseTermRoom] = {};
    LONG widePhases_[kPhaseRoom] = {}; // the same phases as the AVX2 forms read them
    // The final stage's bank as its kernels read it; laid out once, with the first Init.
    bool finalLaidOut_ = false;
    LONG finalRowPairs_[kFinalRowPairWords] = {};
    ULONGLONG finalRowTerms_[kFinalRowTermWords] = {};
    LONG wideRows_[kFinalRowPairWords] = {};
};
