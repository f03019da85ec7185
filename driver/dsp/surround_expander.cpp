#include "driver/dsp/surround_expander.h"

#include "driver/dsp/fixed_point.h"
#include "driver/dsp/reverb_network.h"
#include "driver/dsp/stage_tables.h"
#include "driver/dsp/upmixer_tables.h"

namespace {

constexpr LONG Clamp(LONG v, LONG low, LONG high) {
    return v < low ? low : v > high ? high : v;
}

constexpr LONG kHalf = 0x4000; // Q15 0.5: a Q30 kernel sum of Q31 coefficients
// A factor-2 or factor-4 decimation takes the gain 0.5 (its table sums to 2^31).
constexpr LONG kDecimationGain = 16384;
// The factor-4 interpolation's phases sum to a quarter of the table (2^29): the gain 2.0
// gives the passband gain 1.
constexpr LONG kInterpolate4Gain = 2 * kGainOne;
// The LFE decimation by 32: the table sums to 2^36.
constexpr LONG kLfeDecimationGain = 512;

constexpr ULONG kLineOffsets[4] = {0, 2640, 2640 + 3080, 2640 + 3080 + 3960};

// A few samples between the expander's own arrays (no call per copy).
void CopySamples(LONG* to, const LONG* from, ULONG count) {
    for (ULONG i = 0; i < count; ++i)
        to[i] = from[i];
}

} // namespace

void SurroundExpander::SetRate(ULONG rate) {
    switch (rate) {
    case 44100:
    case 88200:
    case 176400:
        delayUnit_ = 44;
        break;
    case 48000:
    case 96000:
    case 192000:
        delayUnit_ = 48;
        break;
    default:
        break; // no stages of its own: the previous rate's stay
    }
    if (rate == 44100 || rate == 48000) {
        factor_ = 1;
    } else if (rate == 88200 || rate == 96000) {
        factor_ = 2;
        decimator_ = {kTableH, 1, 2, kTableHSize, kDecimationGain, 0};
        for (PolyphaseStage& s : interpolators_)
            s = {kTableH,           2, 1, kTableHSize / 2, kGainOne, 0, interpolatorPhases_,
                 interpolatorTerms_};
        LayOutPhases(kTableH, 2, kTableHSize / 2, interpolatorPhases_, interpolatorTerms_);
    } else if (rate == 176400 || rate == 192000) {
        factor_ = 4;
        decimator_ = {kTableK, 1, 4, kTableKSize, kDecimationGain, 0};
        for (PolyphaseStage& s : interpolators_)
            s = {
                kTableK,           4, 1, kTableKSize / 4, kInterpolate4Gain, 0, interpolatorPhases_,
                interpolatorTerms_};
        LayOutPhases(kTableK, 4, kTableKSize / 4, interpolatorPhases_, interpolatorTerms_);
    }
    FoldIfSymmetric(decimator_);
    Reset();
    Derive();
}

void SurroundExpander::SetParameters(const UpmixerParameters& parameters) {
    parameters_ = parameters;
    Derive();
}

void SurroundExpander::Derive() {
    gainCentre_ = DbToLinear(Clamp(parameters_.volC, -2000, 0));
    gainLfe_ = DbToLinear(Clamp(parameters_.volLfe, 0, 2000));
    gainRear_ = DbToLinear(Clamp(parameters_.volRl, -4000, 0));
    gainReverb_ = DbToLinear(Clamp(parameters_.rvbLevel, -2000, 1000));
    delay_ = static_cast<ULONG>(Clamp(parameters_.rvbDelay, 0, kMaxDelayMs)) * delayUnit_;
}

void SurroundExpander::Reset() {
    RestartStage(decimator_);
    decimatorHistory_.Init(decimator_.taps);
    for (ULONG p = 0; p < 3; ++p) {
        RestartStage(interpolators_[p]);
        interpolatorHistories_[p].Init(interpolators_[p].taps);
    }
    RtlZeroMemory(carry_, sizeof carry_);
    carried_ = 0;
    RtlZeroMemory(in_, sizeof in_);
    RtlZeroMemory(out_, sizeof out_);
    fill_ = 0;

    lfeDecimator_ = {kLfeResample, 1, 32, kLfeResampleTaps, kLfeDecimationGain, 0};
    lfeFilter_ = {kLfeFilter, 1, 1, kLfeFilterTaps, kHalf, 0};
    lfeInterpolator_ = {kLfeResample, 32, 1,          kLfeResampleTaps / 32,
                        kHalf,        0,  lfePhases_, lfeTerms_};
    LayOutPhases(kLfeResample, 32, kLfeResampleTaps / 32, lfePhases_, lfeTerms_);
    FoldIfSymmetric(lfeDecimator_);
    FoldIfSymmetric(lfeFilter_);
    lfeDecimatorHistory_.Init(lfeDecimator_.taps);
    lfeFilterHistory_.Init(lfeFilter_.taps);
    lfeInterpolatorHistory_.Init(lfeInterpolator_.taps);

    RtlZeroMemory(rear_, sizeof rear_);
    rearPosition_ = 0;
    RtlZeroMemory(lines_, sizeof lines_);
    RtlZeroMemory(linePositions_, sizeof linePositions_);
    reverbFilter_ = {kReverbFilter, 1, 1, kReverbFilterTaps, kHalf, 0};
    FoldIfSymmetric(reverbFilter_);
    reverbFilterHistory_.Init(reverbFilter_.taps);
}

template <typename Input, typename Output>
void SurroundExpander::TakeSamples(ULONG count, Input input, Output output,
                                   const KernelForms& forms) {
    // The outputs lag the input by one block: each input sample takes the place of the output
    // sample of the last block that leaves.
    for (ULONG j = 0; j < count;) {
        const ULONG run = count - j < kBlock - fill_ ? count - j : kBlock - fill_;
        input(j, run, in_[0] + fill_, in_[1] + fill_);
        output(j, run, fill_);
        fill_ += run;
        j += run;
        if (fill_ == kBlock) {
            ProcessBlock(forms);
            fill_ = 0;
        }
    }
}

void SurroundExpander::Process(const LONG* left, const LONG* right, ULONG frames,
                               LONG* const* outputs, const KernelForms& forms) {
    if (factor_ == 1) {
        // At the base rate the frames go into the block and the outputs straight out.
        TakeSamples(
            frames,
            [&](ULONG j, ULONG run, LONG* l, LONG* r) {
                for (ULONG i = 0; i < run; ++i) {
                    l[i] = left[j + i] >> 8;
                    r[i] = right[j + i] >> 8;
                }
            },
            [&](ULONG j, ULONG run, ULONG from) {
                for (ULONG c = 0; c < kOutputs; ++c)
                    Saturate24Run(outputs[c] + j, out_[c] + from, run);
            },
            forms);
        return;
    }
    for (ULONG done = 0; done < frames;) {
        const ULONG n = frames - done < kChunk ? frames - done : kChunk;
        for (ULONG i = 0; i < n; ++i) {
            chunk_[2 * i] = left[done + i] >> 8;
            chunk_[2 * i + 1] = right[done + i] >> 8;
        }
        const HistoryWindow in = decimatorHistory_.Append(chunk_, n);
        const ULONG count = FirRational(decimator_, in.first, in.frames, chunk_, forms);
        TakeSamples(
            count,
            [&](ULONG j, ULONG run, LONG* l, LONG* r) {
                for (ULONG i = 0; i < run; ++i) {
                    l[i] = chunk_[2 * (j + i)];
                    r[i] = chunk_[2 * (j + i) + 1];
                }
            },
            [&](ULONG j, ULONG run, ULONG from) {
                for (ULONG c = 0; c < kOutputs; ++c)
                    CopySamples(base_[c] + j, out_[c] + from, run);
            },
            forms);
        Emit(count, outputs, done, n, forms);
        done += n;
    }
}

void SurroundExpander::Emit(ULONG count, LONG* const* outputs, ULONG done, ULONG frames,
                            const KernelForms& forms) {
    // The frames of this call: the ones carried from the last call, then the interpolated
    // ones; what is left over waits for the next call (fewer than the factor).
    ULONG total = carried_;
    for (ULONG p = 0; p < 3; ++p) {
        for (ULONG j = 0; j < count; ++j) {
            interpolatorIn_[2 * j] = base_[2 * p][j];
            interpolatorIn_[2 * j + 1] = base_[2 * p + 1][j];
        }
        const LONG* interpolated = interpolatorOut_;
        const HistoryWindow in = interpolatorHistories_[p].Append(interpolatorIn_, count);
        const ULONG produced =
            FirRational(interpolators_[p], in.first, in.frames, interpolatorOut_, forms);
        total = carried_ + produced;
        // Frame i of the call is carry[i] below carried_, then the interpolated frames; the
        // call's first `frames` go out, the rest is carried (fewer than the factor).
        const ULONG carriedOut = carried_ < frames ? carried_ : frames;
        const ULONG interpolatedOut = total < frames ? total : frames;
        for (ULONG side = 0; side < 2; ++side) {
            LONG* carry = carry_[2 * p + side];
            LONG* out = outputs[2 * p + side] + done;
            const LONG* from = interpolated + side; // frame carried_ + j at from[2 j]
            ULONG i = 0;
            for (; i < carriedOut; ++i)
                out[i] = Saturate24(carry[i]);
            for (; i < carried_; ++i) // a call of fewer frames than were carried
                if (i - frames < kMaxCarry)
                    carry[i - frames] = carry[i];
            for (; i < interpolatedOut; ++i)
                out[i] = Saturate24(from[2 * (i - carried_)]);
            for (; i < total; ++i)
                if (i - frames < kMaxCarry)
                    carry[i - frames] = from[2 * (i - carried_)];
            for (i = total; i < frames; ++i)
                out[i] = 0;
        }
    }
    carried_ = total > frames ? total - frames : 0;
    if (carried_ > kMaxCarry)
        carried_ = kMaxCarry;
}

void SurroundExpander::ProcessBlock(const KernelForms& forms) {
    const LONG* l = in_[0];
    const LONG* r = in_[1];
    LONG sum[kBlock];
    for (ULONG i = 0; i < kBlock; ++i)
        sum[i] = l[i] + r[i]; // 25 bits
    CopySamples(out_[kFrontLeft], l, kBlock);
    CopySamples(out_[kFrontRight], r, kBlock);
    for (ULONG i = 0; i < kBlock; ++i)
        out_[kCentre][i] = static_cast<LONG>(Q15(sum[i], gainCentre_));
    LONG delayed[2][kBlock];
    RearDelay(delayed);
    Lfe(sum, forms);

    // Both sides' reverb, band-limited together (left and right as one stereo stage).
    LONG y[2][kBlock];
    Reverb(0, l, y[0], forms);
    Reverb(1, r, y[1], forms);
    for (ULONG p = 0; p < 4; ++p)
        linePositions_[p] = (linePositions_[p] + kBlock) % kLineLengths[p];
    for (ULONG i = 0; i < kBlock; ++i) {
        block_[2 * i] = y[0][i];
        block_[2 * i + 1] = y[1][i];
    }
    reverbFilterHistory_.Run(reverbFilter_, block_, kBlock, block_, forms);
    for (ULONG side = 0; side < 2; ++side) {
        LONG* out = out_[kRearLeft + side];
        const LONG* wet = block_ + side;
        const LONG* dry = delayed[side];
        for (ULONG i = 0; i < kBlock; ++i)
            out[i] = Saturate32(Q15(Q15(wet[2 * i], gainReverb_) + dry[i], gainRear_));
    }
}

void SurroundExpander::RearDelay(LONG delayed[2][kBlock]) {
    // The ring takes whole blocks (its length a multiple of the block), so a block is written in
    // one piece; every sample read lies no later than it and no further back than the ring holds
    // beside the block (the delay is at most its length less a block), so the whole block is
    // written first and then read.
    static_assert(kDelayRing % kBlock == 0 && kMaxDelayMs * 48 <= kDelayRing - kBlock);
    const ULONG from = (rearPosition_ + kDelayRing - delay_) % kDelayRing;
    const ULONG first = kDelayRing - from < kBlock ? kDelayRing - from : kBlock;
    for (ULONG side = 0; side < 2; ++side) {
        LONG* ring = rear_[side];
        CopySamples(ring + rearPosition_, in_[side], kBlock);
        CopySamples(delayed[side], ring + from, first);
        CopySamples(delayed[side] + first, ring, kBlock - first);
    }
    rearPosition_ = (rearPosition_ + kBlock) % kDelayRing;
}

void SurroundExpander::Lfe(const LONG* sum, const KernelForms& forms) {
    for (ULONG i = 0; i < kBlock; ++i) {
        block_[2 * i] = sum[i];
        block_[2 * i + 1] = 0;
    }
    // One sample at 1/32 of the rate per block, filtered, then 32 samples again.
    LONG low[2];
    const HistoryWindow block = lfeDecimatorHistory_.Append(block_, kBlock);
    FirRational(lfeDecimator_, block.first, block.frames, low, forms);
    const HistoryWindow decimated = lfeFilterHistory_.Append(low, 1);
    FirRational(lfeFilter_, decimated.first, decimated.frames, low, forms);
    const HistoryWindow filtered = lfeInterpolatorHistory_.Append(low, 1);
    FirRational(lfeInterpolator_, filtered.first, filtered.frames, block_, forms);
    for (ULONG i = 0; i < kBlock; ++i)
        out_[kLfe][i] = Saturate32(Q15(block_[2 * i], gainLfe_));
}

void SurroundExpander::Reverb(ULONG side, const LONG* x, LONG* y, const KernelForms& forms) {
    ULONG p[4] = {linePositions_[0], linePositions_[1], linePositions_[2], linePositions_[3]};
    for (ULONG i = 0; i < kBlock;) {
        // A run of samples in which no line's position wraps (each wraps at most once a block).
        ULONG run = kBlock - i;
        for (ULONG k = 0; k < 4; ++k)
            if (kLineLengths[k] - p[k] < run)
                run = kLineLengths[k] - p[k];
        const ReverbLines lines = {
            lines_[side] + kLineOffsets[0] + p[0], lines_[side] + kLineOffsets[1] + p[1],
            lines_[side] + kLineOffsets[2] + p[2], lines_[side] + kLineOffsets[3] + p[3]};
        ULONG j = 0;
#ifdef __SSE2__
        if (forms.Avx2())
            j = ReverbBlocksAvx2(lines, x + i, y + i, run);
#endif
        for (; j < run; ++j)
            ReverbSample(lines, x + i, y + i, j);
        for (ULONG k = 0; k < 4; ++k)
            p[k] = p[k] + run == kLineLengths[k] ? 0 : p[k] + run;
        i += run;
    }
}
