#include "driver/dsp/mix_matrix.h"

#include "driver/dsp/fixed_point.h"
#include "driver/dsp/mix_kernels.h"

LONG MixerGain(LONG g) {
    if (g > 9000)
        g = 9000;
    else if (g < -9000)
        g = -9000;
    const LONG linear = DbToLinear(g); // Q15
    if (linear > 0x7FFFFF)
        return 0x7FFFFFFF;
    return linear << 8;
}

void MixMatrix::Reset(ULONG inputs, ULONG outputs) {
    inputs_ = inputs < kMixerMaxInputs ? inputs : kMixerMaxInputs;
    outputs_ = outputs < kMixerMaxOutputs ? outputs : kMixerMaxOutputs;
    RtlZeroMemory(routes_, sizeof routes_);
    RtlZeroMemory(gains_, sizeof gains_);
    RtlZeroMemory(muted_, sizeof muted_);
    for (ULONG k = 0; k < kMixerMaxOutputs; ++k)
        Summarise(k);
    for (LONG& g : outputGain_)
        g = kMixerUnityGain;
}

void MixMatrix::SetRoute(ULONG input, ULONG output, bool routed, LONG gain) {
    // The mix reads inputs[input] of every route: only slots the matrix has.
    if (input >= inputs_ || output >= outputs_)
        return;
    if (routed) {
        routes_[output] |= 1ULL << input;
        gains_[output][input] = gain;
    } else {
        routes_[output] &= ~(1ULL << input);
    }
    Summarise(output);
}

void MixMatrix::Summarise(ULONG output) {
    bool unit = true;
    ULONG sum = 0;
    for (ULONG l = 0; l < kMixerMaxInputs; ++l) {
        const bool routed = ((routes_[output] >> l) & 1) != 0;
        const LONG g = gains_[output][l];
        if (routed && (g < 0 || g > kMixerUnityGain))
            unit = false;
        routedGains_[output][l] = routed ? static_cast<ULONG>(g) : 0;
        sum += routedGains_[output][l];
    }
    unitGains_[output] = unit;
    gainSums_[output] = unit ? sum : 0;
    if (!unit)
        RtlZeroMemory(routedGains_[output], sizeof routedGains_[output]);
}

void MixMatrix::SetOutput(ULONG output, LONG gain, bool muted) {
    if (output >= kMixerMaxOutputs)
        return;
    outputGain_[output] = gain;
    muted_[output] = muted ? 1 : 0;
}

void MixMatrix::Mix(const LONG* const* inputs, LONG* const* outputs, ULONG frames,
                    const KernelForms& forms) const {
    if (bypass_) {
        for (ULONG k = 0; k < outputs_; ++k) {
            LONG* out = outputs[k];
            if (k >= inputs_ || Silenced(k))
                RtlZeroMemory(out, frames * sizeof(LONG));
            else
                RtlCopyMemory(out, inputs[k], frames * sizeof(LONG));
        }
        return;
    }
    // How loud each input is in this call. Where the bounds of an output's terms together keep
    // its sum within 24 bits, none of its additions can saturate: they run without the
    // saturation (the same words, fewer instructions).
    ULONG peaks[kMixerMaxInputs];
    for (ULONG l = 0; l < inputs_; ++l)
        peaks[l] = PeakBound(inputs[l], frames, forms);
    for (ULONG k = 0; k < outputs_; ++k) {
        LONG* out = outputs[k];
        ULONGLONG mask = routes_[k];
        // A silenced output or one without a route is silence whatever its gain.
        if (mask == 0 || Silenced(k)) {
            RtlZeroMemory(out, frames * sizeof(LONG));
            continue;
        }
        if (Unsaturated(k, peaks)) {
            // No partial sum saturates: the order of the terms does not matter, and all of them
            // are summed in one pass.
            SumScaledWithinUnit(out, inputs, gains_[k], mask, gainSums_[k], frames, forms);
        } else {
            // The first routed input is written (0 plus a scaled sample never saturates), the
            // others are added in input order: saturation makes the order matter.
            ULONG l = static_cast<ULONG>(__builtin_ctzll(mask));
            ScaleSamples(out, inputs[l], gains_[k][l], frames);
            for (mask &= mask - 1; mask != 0; mask &= mask - 1) {
                l = static_cast<ULONG>(__builtin_ctzll(mask));
                AddScaledSamples(out, inputs[l], gains_[k][l], frames);
            }
        }
        // A gain of 1.0 leaves the sum as it is (a saturated sum keeps 0x7FFFFFFF).
        const LONG gain = outputGain_[k];
        if (gain != kMixerUnityGain)
            ScaleSamples(out, out, gain, frames);
    }
}

bool MixMatrix::Unsaturated(ULONG output, const ULONG* peaks) const {
    // With 0 <= g <= 1.0 a term (s x g) >> 31 of |s| <= peak lies within +-((peak x g) >> 31) + 1
    // (24 bits, never clamped); every partial sum lies within the sum of those bounds, and that
    // within (the sum of peak x g) >> 31 plus one per term. The row holds 0 for the inputs not
    // routed, so the sum runs over every input without a branch (each product below 2^54).
    if (!unitGains_[output])
        return false;
    const ULONG* gains = routedGains_[output];
    ULONGLONG sum = 0;
    for (ULONG l = 0; l < inputs_; ++l)
        sum += static_cast<ULONGLONG>(peaks[l]) * gains[l];
    return (sum >> 31) + static_cast<ULONG>(__builtin_popcountll(routes_[output])) <= 0x7FFFFF;
}
