#include "driver/dsp/phono_filter.h"

#include "driver/dsp/fixed_point.h"
#include "driver/dsp/phono_tables.h"
#include "driver/dsp/stage_tables.h"

namespace {

// The main filter runs with the gain 0.5: the tables hold twice the response.
constexpr LONG kMainGain = 0x4000;
// A factor-2 or factor-4 decimation takes the gain 0.5 (its table sums to 2^31).
constexpr LONG kDecimationGain = 16384;

// A resampling stage around the main filter, one of the converter's: its table, its taps (per
// phase for an interpolation) and its factor.
struct Resampling {
    const LONG* table;
    ULONG taps;
    ULONG factor;
};
constexpr Resampling kH2 = {kTableH, kTableHSize, 2};       // 96 to 48 kHz
constexpr Resampling kH1 = {kTableH, kTableHSize / 2, 2};   // 48 to 96 kHz
constexpr Resampling kI2 = {kTableI, kTableISize, 2};       // 88.2 to 44.1 kHz
constexpr Resampling kI1 = {kTableI, kTableISize / 2, 2};   // 44.1 to 88.2 kHz
constexpr Resampling kJ2 = {kTableJ, kTableJSize, 2};       // 176.4 to 88.2 kHz
constexpr Resampling kJ1 = {kTableJ, kTableJSize / 2, 2};   // 88.2 to 176.4 kHz
constexpr Resampling kK3 = {kTableK, kTableKSize, 4};       // 192 to 48 kHz
constexpr Resampling kK1 = {kTableK1, kTableK1Size / 2, 2}; // 96 to 192 kHz

// The filters of one rate: the main filter of the 44.1 or the 48 kHz family, reached by the
// decimations and left by the interpolations, in the order applied (unused places empty).
struct Chain {
    ULONG rate;
    bool family48;
    Resampling down[PhonoFilter::kMostResamplingStages];
    Resampling up[PhonoFilter::kMostResamplingStages];
};

// The first entry also serves every rate outside the table.
constexpr Chain kChains[] = {
    {44100, false, {}, {}},
    {48000, true, {}, {}},
    {88200, false, {kI2}, {kI1}},
    {96000, true, {kH2}, {kH1}},
    {176400, false, {kJ2, kI2}, {kI1, kJ1}},
    {192000, true, {kK3}, {kH1, kK1}},
};

const Chain& ChainFor(ULONG rate) {
    for (const Chain& chain : kChains)
        if (chain.rate == rate)
            return chain;
    return kChains[0];
}

} // namespace

void PhonoFilter::SetRate(ULONG rate, ULONG packetFrames) {
    const Chain& chain = ChainFor(rate);
    rate_ = rate;
    if (chain.family48)
        main_ = {kPhono48000, 1, 1, kPhono48000Taps, kMainGain, 0};
    else
        main_ = {kPhono44100, 1, 1, kPhono44100Taps, kMainGain, 0};
    // The tables are linear-phase: the folded kernel halves the multiplications.
    FoldIfSymmetric(main_);
    ULONG factor = 1;
    decimations_ = 0;
    for (const Resampling& d : chain.down) {
        if (d.table == nullptr)
            break;
        decimators_[decimations_] = {d.table, 1, d.factor, d.taps, kDecimationGain, 0};
        FoldIfSymmetric(decimators_[decimations_++]);
        factor *= d.factor;
    }
    interpolations_ = 0;
    for (const Resampling& u : chain.up) {
        if (u.table == nullptr)
            break;
        interpolators_[interpolations_++] = {u.table, u.taps};
    }
    // Runs take pairs even where nothing decimates, as where the signal is decimated by 2.
    group_ = factor > 2 ? factor : 2;
    lead_ = group_ - 1;
    // A packet and the frames the last run carried.
    capacity_ = packetFrames + lead_ < kQueueRoom ? packetFrames + lead_ : kQueueRoom;
    Reset();
}

void PhonoFilter::Reset() {
    RestartStage(main_);
    mainHistory_.Init(main_.taps);
    for (ULONG i = 0; i < decimations_; ++i) {
        RestartStage(decimators_[i]);
        decimatorHistories_[i].Init(decimators_[i].taps);
    }
    for (ULONG i = 0; i < interpolations_; ++i)
        interpolatorHistories_[i].Init(interpolators_[i].taps);
    inFrames_ = 0;
    for (ULONG i = 0; i < 2 * lead_; ++i)
        out_[i] = 0;
    outFrames_ = lead_;
    outRead_ = 0;
}

ULONG PhonoFilter::Filter(const LONG* frames, ULONG count, LONG* out, const KernelForms& forms) {
    if (decimations_ == 0)
        return mainHistory_.Run(main_, frames, count, out, forms);
    // Each stage reads its input from its own history, so it may write over that input.
    LONG* low = work_[1];
    const LONG* input = frames;
    for (ULONG i = 0; i < decimations_; ++i) {
        const HistoryWindow in = decimatorHistories_[i].Append(input, count);
        count = FirRational(decimators_[i], in.first, in.frames, low, forms);
        input = low;
    }
    count = mainHistory_.Run(main_, low, count, low, forms);
    for (ULONG i = 0; i < interpolations_; ++i) {
        const Interpolation& stage = interpolators_[i];
        const HistoryWindow in = interpolatorHistories_[i].Append(low, count);
        count = FirInterpolate2(stage.table, stage.taps, 1, in.first, in.frames,
                                i + 1 == interpolations_ ? out : low, forms);
    }
    return count;
}

void PhonoFilter::RunWithin(ULONG room, const KernelForms& forms) {
    // Keep the frames the last capture left unread (the lead), at most the lead; drop the rest.
    ULONG kept = 0;
    for (; kept < lead_ && outRead_ + kept < outFrames_; ++kept) {
        out_[2 * kept] = out_[2 * (outRead_ + kept)];
        out_[2 * kept + 1] = out_[2 * (outRead_ + kept) + 1];
    }
    outFrames_ = kept;
    outRead_ = 0;

    const ULONG count = inFrames_ - inFrames_ % group_; // whole groups, for the decimation
    LONG* input = work_[0];
    for (ULONG i = 0; i < 2 * count; ++i)
        input[i] = in_[i] >> 8;
    const ULONG produced = Filter(input, count, input, forms);
    for (ULONG i = 0; i < produced; ++i) {
        if (outFrames_ < room) {
            out_[2 * outFrames_] = Saturate24(input[2 * i]);
            out_[2 * outFrames_ + 1] = Saturate24(input[2 * i + 1]);
            ++outFrames_;
        } else {
            ++overflows_;
        }
    }

    // The frames of an unfinished group wait for the rest of it.
    const ULONG carried = inFrames_ - count;
    for (ULONG i = 0; i < 2 * carried; ++i)
        in_[i] = in_[2 * count + i];
    inFrames_ = carried;
}
