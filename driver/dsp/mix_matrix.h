// The arithmetic of the matrix mixer's active matrix: route masks, crosspoint gains, output
// gains and mutes, and the mix of one millisecond. Samples are 32-bit words with the audio in
// the top 24 bits; gains are linear with 1.0 = 2^23. Integer only, no allocation.
#pragma once

#include "driver/dsp/kernel_forms.h"
#include "platform/kernel/wdm.h"

inline constexpr ULONG kMixerMaxInputs = 42;
inline constexpr ULONG kMixerMaxOutputs = 34;
inline constexpr LONG kMixerUnityGain = 1 << 23;

// The matrix gain of g (0.01 dB): the linear gain of g clamped to -9000..9000, with 1.0 = 2^23.
// Gains above +48.16 dB do not fit the shift and give the largest gain, 0x7FFFFFFF.
LONG MixerGain(LONG g);

class MixMatrix {
public:
    // Counts (clamped to the maxima), no routes, crosspoint gains 0, output gains 1.0, no mutes.
    void Reset(ULONG inputs, ULONG outputs);
    ULONG Inputs() const { return inputs_; }
    ULONG Outputs() const { return outputs_; }

    // Slots outside the counts are ignored.
    void SetRoute(ULONG input, ULONG output, bool routed, LONG gain);
    void SetOutput(ULONG output, LONG gain, bool muted);
    // Bypass: output k carries input k unchanged; mute override: mutes are ignored.
    void SetOptions(bool bypass, bool muteOverride) {
        bypass_ = bypass;
        muteOverride_ = muteOverride;
    }

    bool Routed(ULONG input, ULONG output) const { return (routes_[output] >> input) & 1; }
    LONG CrosspointGain(ULONG input, ULONG output) const { return gains_[output][input]; }
    LONG OutputGain(ULONG output) const { return outputGain_[output]; }
    bool Muted(ULONG output) const { return muted_[output] != 0; }
    bool Bypass() const { return bypass_; }
    bool MuteOverride() const { return muteOverride_; }

    // Mixes `frames` samples of every input (inputs[slot]) into every output (outputs[slot]):
    // each output is the saturating sum of its routed inputs in input order, each scaled by
    // its crosspoint gain (ScaleSample), then scaled by the output gain. The kernels run in the
    // forms `forms` allows.
    void Mix(const LONG* const* inputs, LONG* const* outputs, ULONG frames,
             const KernelForms& forms = KernelForms::Baseline()) const;

private:
    bool Silenced(ULONG output) const { return muted_[output] != 0 && !muteOverride_; }
    // Whether no addition of the output's mix can saturate, given a bound on each input's
    // samples (PeakBound).
    bool Unsaturated(ULONG output, const ULONG* peaks) const;
    // What the mix reads of an output's routes, formed again when one of them changes.
    void Summarise(ULONG output);

    ULONG inputs_ = 0;
    ULONG outputs_ = 0;
    ULONGLONG routes_[kMixerMaxOutputs] = {};
    LONG gains_[kMixerMaxOutputs][kMixerMaxInputs] = {}; // an output's row together
    // Per output: whether every routed gain lies within 0..1.0, and then the sum of them and
    // the row of gains with 0 for the inputs not routed (the bound of its sums reads them).
    bool unitGains_[kMixerMaxOutputs] = {};
    ULONG gainSums_[kMixerMaxOutputs] = {};
    ULONG routedGains_[kMixerMaxOutputs][kMixerMaxInputs] = {};
    LONG outputGain_[kMixerMaxOutputs] = {};
    UCHAR muted_[kMixerMaxOutputs] = {};
    bool bypass_ = false;
    bool muteOverride_ = false;
};
