#include "driver/dsp/mix_matrix.h"

#include "driver/dsp/fixed_point.h"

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
    for (LONG& g : outputGain_)
        g = kMixerUnityGain;
}

void MixMatrix::SetRoute(ULONG input, ULONG output, bool routed, LONG gain) {
    if (input >= kMixerMaxInputs || output >= kMixerMaxOutputs)
        return;
    if (routed) {
        routes_[output] |= 1ULL << input;
        gains_[input][output] = gain;
    } else {
        routes_[output] &= ~(1ULL << input);
    }
}

void MixMatrix::SetOutput(ULONG output, LONG gain, bool muted) {
    if (output >= kMixerMaxOutputs)
        return;
    outputGain_[output] = gain;
    muted_[output] = muted ? 1 : 0;
}

void MixMatrix::Mix(const LONG* const* inputs, LONG* const* outputs, ULONG frames) const {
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
    for (ULONG k = 0; k < outputs_; ++k) {
        LONG* out = outputs[k];
        RtlZeroMemory(out, frames * sizeof(LONG));
        for (ULONGLONG mask = routes_[k]; mask != 0; mask &= mask - 1) {
            const ULONG l = static_cast<ULONG>(__builtin_ctzll(mask));
            const LONG* in = inputs[l];
            const LONG gain = gains_[l][k];
            for (ULONG i = 0; i < frames; ++i)
                out[i] = Saturate32(static_cast<LONGLONG>(out[i]) + Scale(in[i], gain));
        }
        if (Silenced(k)) {
            RtlZeroMemory(out, frames * sizeof(LONG));
            continue;
        }
        // A gain of 1.0 leaves the sum as it is (a saturated sum keeps 0x7FFFFFFF).
        const LONG gain = outputGain_[k];
        if (gain != kMixerUnityGain)
            for (ULONG i = 0; i < frames; ++i)
                out[i] = Scale(out[i], gain);
    }
}
