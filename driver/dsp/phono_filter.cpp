#include "driver/dsp/phono_filter.h"

#include "driver/dsp/fixed_point.h"
#include "driver/dsp/phono_tables.h"
#include "driver/dsp/stage_tables.h"

namespace {

// The main filter runs with the gain 0.5: the tables hold twice the response.
constexpr LONG kMainGain = 0x4000;
// A factor-2 decimation takes the gain 0.5 (its table sums to 2^31).
constexpr LONG kDecimationGain = 16384;

} // namespace

void PhonoFilter::SetRate(ULONG rate, ULONG packetFrames) {
    rate_ = rate;
    capacity_ = packetFrames < kQueueRoom ? packetFrames + 1 : kQueueRoom;
    const bool family48 = rate == 48000 || rate == 96000;
    resampled_ = rate == 88200 || rate == 96000;
    if (family48)
        main_ = {kPhono48000, 1, 1, kPhono48000Taps, kMainGain, 0};
    else
        main_ = {kPhono44100, 1, 1, kPhono44100Taps, kMainGain, 0};
    if (family48) {
        decimator_ = {kTableH, 1, 2, kTableHSize, kDecimationGain, 0};
        interpolatorTable_ = kTableH;
        interpolatorTaps_ = kTableHSize / 2;
    } else {
        decimator_ = {kTableI, 1, 2, kTableISize, kDecimationGain, 0};
        interpolatorTable_ = kTableI;
        interpolatorTaps_ = kTableISize / 2;
    }
    // The tables are linear-phase: the folded kernel halves the multiplications.
    FoldIfSymmetric(main_);
    FoldIfSymmetric(decimator_);
    Reset();
}

void PhonoFilter::Reset() {
    RestartStage(main_);
    RestartStage(decimator_);
    mainHistory_.Init(main_.taps);
    decimatorHistory_.Init(decimator_.taps);
    interpolatorHistory_.Init(interpolatorTaps_);
    inFrames_ = 0;
    out_[0] = out_[1] = 0;
    outFrames_ = 1;
    outRead_ = 0;
}

ULONG PhonoFilter::Filter(const LONG* frames, ULONG count, LONG* out, const KernelForms& forms) {
    if (!resampled_)
        return mainHistory_.Run(main_, frames, count, out, forms);
    LONG* low = work_[1];
    const ULONG half =
        FirRational(decimator_, decimatorHistory_.Append(frames, count), count, low, forms);
    const ULONG filtered = mainHistory_.Run(main_, low, half, low, forms);
    return FirInterpolate2(interpolatorTable_, interpolatorTaps_, 1,
                           interpolatorHistory_.Append(low, filtered), filtered, out, forms);
}

void PhonoFilter::RunWithin(ULONG room, const KernelForms& forms) {
    // Keep the frame the last capture left unread (the one-frame lead), drop the rest.
    if (outRead_ < outFrames_) {
        out_[0] = out_[2 * outRead_];
        out_[1] = out_[2 * outRead_ + 1];
        outFrames_ = 1;
    } else {
        outFrames_ = 0;
    }
    outRead_ = 0;

    const ULONG count = inFrames_ & ~1u; // pairs, for the decimation by 2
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

    // An odd frame waits for its partner.
    if (inFrames_ > count) {
        in_[0] = in_[2 * count];
        in_[1] = in_[2 * count + 1];
        inFrames_ = 1;
    } else {
        inFrames_ = 0;
    }
}
