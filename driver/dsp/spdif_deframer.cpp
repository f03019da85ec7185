#include "driver/dsp/spdif_deframer.h"

#include "driver/dsp/spdif_framer.h"

#include "zentor_rates.h"

namespace {

constexpr ULONG kPreambleB = 3;
constexpr ULONG kPreambleM = 1;
constexpr ULONG kPreambleW = 0;
constexpr ULONG kNonAudioBit = 1;
// The fill correction is updated every kTrackPeriods periods (8 ms); the converter's ratio
// approaches it with a time constant of kSmoothingPeriods periods (256 ms).
constexpr LONG kTrackPeriods = 64;
constexpr LONGLONG kSmoothingPeriods = 2048;
// The measured ratio's sums are halved beyond this many device frames (minutes): the
// products stay within 64 bits and a slowly drifting source is followed.
constexpr ULONG kMaxLockedFrames = 1u << 24;

// Bits 0-27 hold an even number of ones: the framer's parity bit would be the one sent.
bool EvenParity(ULONG quadlet) {
    return SpdifFramer::WithParity(quadlet) == quadlet;
}

// Both quadlets' bits 0-27 hold an even number of ones: the two folded side by side in one
// 64-bit word, each half's parity ending in its lowest bit.
bool BothEvenParity(ULONG a, ULONG b) {
    ULONGLONG v = (a & 0x0FFFFFFFu) | static_cast<ULONGLONG>(b & 0x0FFFFFFFu) << 32;
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return (v & 0x100000001ull) == 0;
}

// A pair inside a block (not its first or last frame) of an input that is not searching: its
// preambles M and W, both parities even. Most pairs of a locked input take only this.
bool InsideLockedBlock(bool searching, ULONG frame, ULONG a, ULONG b) {
    return !searching && frame - 1 < SpdifDeframer::kBlockFrames - 2 && a >> 28 == kPreambleM &&
           b >> 28 == kPreambleW && BothEvenParity(a, b);
}

// A pair's channel-status bits into the block's words at `frame`.
void AddStatus(ULONG (&status)[2][6], ULONG frame, ULONG a, ULONG b) {
    status[0][frame / 32] |= (a >> 26 & 1) << frame % 32;
    status[1][frame / 32] |= (b >> 26 & 1) << frame % 32;
}

ULONG PreambleOf(ULONG quadlet) {
    return quadlet >> 28 & 3;
}

struct Window {
    ULONG low;
    ULONG high;
    ULONG rate;
};
constexpr Window kWindows[] = {
    {42777, 45423, 44100}, {46560, 49440, 48000},    {85554, 90846, 88200},
    {93120, 98880, 96000}, {171108, 181692, 176400}, {186240, 197760, 192000},
};

} // namespace

ULONG SpdifDeframer::RateWindow(ULONG estimate) {
    for (const Window& w : kWindows)
        if (estimate >= w.low && estimate <= w.high)
            return w.rate;
    return 0;
}

bool SpdifDeframer::SetRate(ULONG deviceRate) {
    const ZENTOR_RATE_ENTRY* row = ZentorFindRate(deviceRate);
    deviceRate_ = 0;
    queueCapacity_ = ringCapacity_ = 0;
    if (row != nullptr && row->MaxFramesPerMicroframe <= kMaxMicroframeFrames) {
        deviceRate_ = deviceRate;
        queueCapacity_ = (2 * deviceRate + 7999) / 8000;
        ringCapacity_ = 4 * row->MaxFramesPerMicroframe;
    }
    Reset();
    return deviceRate_ != 0;
}

void SpdifDeframer::Reset() {
    state_ = kTrySync;
    frame_ = 0;
    starts_ = 0;
    measuredFrames_ = measuredPairs_ = 0;
    lastFrames_ = lastPairs_ = 0;
    detectedRate_ = 0;
    queued_ = 0;
    ringRead_ = ringFill_ = 0;
    fillMin_ = fillMax_ = 0;
    for (ULONG side = 0; side < 2; ++side)
        for (ULONG w = 0; w < 6; ++w)
            status_[side][w] = lastStatus_[side][w] = 0;
    estimate_ = 0;
    target_ = ratio_ = 0;
    lockedFrames_ = lockedPairs_ = 0;
    errorSum_ = 0;
    trackedPeriods_ = 0;
}

void SpdifDeframer::Fail(ULONG* counter) {
    ++*counter;
    if (state_ != kTrySync)
        ++counters_.syncLosses;
    Reset();
}

inline void SpdifDeframer::Queue(ULONG a, ULONG b) {
    if (queued_ < queueCapacity_) {
        queue_[0][queued_] = static_cast<LONG>(a << 8);
        queue_[1][queued_] = static_cast<LONG>(b << 8);
        ++queued_;
    } else {
        ++counters_.queueOverflows;
    }
}

// Inlined into both callers: the pairs of a packet go through here one after the other.
inline void SpdifDeframer::DeframeCounted(ULONG a, ULONG b) {
    // Most pairs of a locked input: inside a block (preambles M and W), both parities even.
    if (InsideLockedBlock(state_ == kTrySync, frame_, a, b)) {
        Queue(a, b);
        AddStatus(status_, frame_, a, b);
        ++frame_;
        return;
    }
    if (!EvenParity(a))
        return Fail(&counters_.parityErrors);
    const ULONG preamble = PreambleOf(a);
    if (preamble == kPreambleM) {
        if (state_ != kTrySync && frame_ == 0)
            return Fail(&counters_.misplacedStarts);
    } else if (preamble == kPreambleB) {
        if (state_ == kTrySync) {
            if (starts_ == 0) {
                frame_ = 0;
                starts_ = 1;
            } else if (frame_ != 0) {
                return Fail(&counters_.misplacedStarts);
            } else if (starts_ >= kStartsToLock) {
                const bool nonAudio = StatusBit(0, kNonAudioBit) || StatusBit(1, kNonAudioBit);
                state_ = nonAudio ? kNonPcm : kInSync;
                measuredFrames_ = measuredPairs_ = 0;
            } else {
                ++starts_;
            }
        } else if (frame_ != 0) {
            return Fail(&counters_.misplacedStarts);
        }
    } else {
        return Fail(&counters_.preambleErrors);
    }
    if (!EvenParity(b))
        return Fail(&counters_.parityErrors);
    if (PreambleOf(b) != kPreambleW)
        return Fail(&counters_.preambleErrors);

    Queue(a, b);
    if (state_ == kTrySync && starts_ == 0)
        return; // no block start seen yet
    AddStatus(status_, frame_, a, b);
    if (++frame_ < kBlockFrames)
        return;
    // A block end: a source that switches between audio and data starts again.
    const bool wasNonAudio = StatusBit(0, kNonAudioBit) || StatusBit(1, kNonAudioBit);
    const bool nonAudio = ((status_[0][0] | status_[1][0]) >> kNonAudioBit & 1) != 0;
    if (state_ != kTrySync && nonAudio != wasNonAudio) {
        ++counters_.syncLosses;
        Reset();
        return;
    }
    ++counters_.blocks;
    frame_ = 0;
    for (ULONG side = 0; side < 2; ++side)
        for (ULONG w = 0; w < 6; ++w) {
            lastStatus_[side][w] = status_[side][w];
            status_[side][w] = 0;
        }
}

void SpdifDeframer::Deframe(ULONG a, ULONG b) {
    ++counters_.inputPairs;
    ++periodPairs_;
    DeframeCounted(a, b);
}

void SpdifDeframer::DeframeBlocks(const ULONG* block, ULONG blocks, ULONG stride, ULONG pairs) {
    // DeframeCounted's short path for the pairs inside a block of a locked input, with the
    // frame counter, the queues' fill and what it reads of the state held here (not reloaded
    // after each store to the queues); any other pair takes the whole path with them written
    // back. Neither path reads the pair counts, which are added at the end.
    ULONG counted = 0;
    State state = state_;
    ULONG frame = frame_;
    ULONG queued = queued_;
    ULONG capacity = queueCapacity_;
    for (ULONG n = 0; n < blocks; ++n, block += stride)
        for (ULONG p = 0; p < pairs; ++p) {
            const ULONG a = block[2 * p];
            const ULONG b = block[2 * p + 1];
            if (InsideLockedBlock(state == kTrySync, frame, a, b) && queued < capacity) {
                queue_[0][queued] = static_cast<LONG>(a << 8);
                queue_[1][queued] = static_cast<LONG>(b << 8);
                ++queued;
                AddStatus(status_, frame, a, b);
                ++frame;
                ++counted;
                continue;
            }
            if (a >= kEmptySlot || b >= kEmptySlot)
                continue;
            ++counted;
            frame_ = frame;
            queued_ = queued;
            DeframeCounted(a, b);
            state = state_;
            frame = frame_;
            queued = queued_;
            capacity = queueCapacity_;
        }
    frame_ = frame;
    queued_ = queued;
    counters_.inputPairs += counted;
    periodPairs_ += counted;
}

bool SpdifDeframer::MeasureRate(ULONG frames) {
    if (periodPairs_ == 0) {
        detectedRate_ = 0;
        ++counters_.rateChanges;
        return true;
    }
    measuredFrames_ += frames;
    measuredPairs_ += periodPairs_;
    if (measuredFrames_ < deviceRate_ / 1000 * kMeasureMs)
        return false;
    const ULONG estimate =
        static_cast<ULONG>(static_cast<ULONGLONG>(deviceRate_) * measuredPairs_ / measuredFrames_);
    lastFrames_ = measuredFrames_;
    lastPairs_ = measuredPairs_;
    if (state_ == kPcmLocked) {
        lockedFrames_ += measuredFrames_;
        lockedPairs_ += measuredPairs_;
        if (lockedFrames_ > kMaxLockedFrames) {
            lockedFrames_ /= 2;
            lockedPairs_ /= 2;
        }
        estimate_ = MeasuredOffset();
    }
    measuredFrames_ = measuredPairs_ = 0;
    const ULONG rate = RateWindow(estimate);
    if (rate == detectedRate_)
        return false;
    detectedRate_ = rate;
    ++counters_.rateChanges;
    return true;
}

void SpdifDeframer::StartConverter() {
    if (!converter_.Init(detectedRate_, deviceRate_)) {
        Reset();
        return;
    }
    lockedFrames_ = lastFrames_;
    lockedPairs_ = lastPairs_;
    estimate_ = MeasuredOffset();
    target_ = ratio_ = estimate_;
    errorSum_ = 0;
    trackedPeriods_ = 0;
    converter_.SetRatioOffset(estimate_);
    ringRead_ = 0;
    ringFill_ = (ringCapacity_ + 3) / 4;
    for (ULONG i = 0; i < ringFill_; ++i)
        ring_[0][i] = ring_[1][i] = 0;
    fillMin_ = fillMax_ = ringFill_;
    state_ = kPcmLocked;
}

void SpdifDeframer::Append(const LONG* left, const LONG* right, ULONG frames) {
    ULONG at = (ringRead_ + ringFill_) % ringCapacity_;
    for (ULONG i = 0; i < frames; ++i) {
        ring_[0][at] = left[i];
        ring_[1][at] = right[i];
        if (++at == ringCapacity_)
            at = 0;
    }
    ringFill_ += frames;
}

LONG SpdifDeframer::MeasuredOffset() const {
    // Each output frame takes (measured input rate / nominal input rate) input frames:
    // (pairs x device rate) / (frames x nominal rate) - 1, in units of 2^-30. Scaled so that
    // neither product overflows within the rate windows.
    const LONGLONG nominal = static_cast<LONGLONG>(lockedFrames_) * detectedRate_;
    const LONGLONG measured = static_cast<LONGLONG>(lockedPairs_) * deviceRate_;
    if (nominal >> 16 == 0)
        return 0;
    LONGLONG offset = ((measured - nominal) << 14) / (nominal >> 16);
    if (offset > SampleRateConverter::kMaxRatioOffset)
        offset = SampleRateConverter::kMaxRatioOffset;
    else if (offset < -SampleRateConverter::kMaxRatioOffset)
        offset = -SampleRateConverter::kMaxRatioOffset;
    return static_cast<LONG>(offset);
}

void SpdifDeframer::Track() {
    // The ratio is the measured one (pairs over device frames since the lock, so it sharpens
    // as the lock lasts) corrected by the rings' fill: what the pops left, against a quarter
    // of the rings (half full once the next period's frames are in), averaged over a run of
    // periods since one packet's fill moves with the packets' sizes. The converter follows
    // that target smoothly: a ratio that stepped would modulate the audio.
    errorSum_ += static_cast<LONG>(ringFill_) - static_cast<LONG>((ringCapacity_ + 3) / 4);
    if (++trackedPeriods_ == kTrackPeriods) {
        const LONGLONG gain = (1LL << 30) / deviceRate_; // per frame: a 1 s time constant
        target_ = estimate_ + gain * errorSum_ / kTrackPeriods;
        errorSum_ = 0;
        trackedPeriods_ = 0;
    }
    ratio_ += (target_ - ratio_) / kSmoothingPeriods;
    if (ratio_ > SampleRateConverter::kMaxRatioOffset)
        ratio_ = SampleRateConverter::kMaxRatioOffset;
    else if (ratio_ < -SampleRateConverter::kMaxRatioOffset)
        ratio_ = -SampleRateConverter::kMaxRatioOffset;
    converter_.SetRatioOffset(static_cast<LONG>(ratio_));
}

void SpdifDeframer::Process(ULONG frames, const KernelForms& forms) {
    ++counters_.periods;
    if (deviceRate_ == 0) {
        queued_ = periodPairs_ = 0;
        return;
    }
    const bool noInput = periodPairs_ == 0;
    if (state_ == kInSync && previous_ == kInSync) {
        if (MeasureRate(frames)) {
            if (detectedRate_ != 0)
                StartConverter();
            else
                Reset();
        }
    } else if (state_ == kPcmLocked) {
        if (MeasureRate(frames)) {
            Reset();
        } else {
            Track();
            const ULONG made =
                converter_.Process(queue_[0], queue_[1], queued_, converted_[0], converted_[1],
                                   SampleRateConverter::MaxOutputFrames(queued_), forms);
            if (ringFill_ + made > ringCapacity_) {
                ++counters_.ringOverflows;
                ++counters_.syncLosses;
                Reset();
            } else {
                Append(converted_[0], converted_[1], made);
            }
        }
    } else if (state_ == kNonPcm && noInput) {
        // A pulled cable: the lock is gone.
        ++counters_.syncLosses;
        Reset();
    }
    queued_ = 0;
    previous_ = state_;
    pairsLastPeriod_ = !noInput;
    periodPairs_ = 0;
}

void SpdifDeframer::Pop(LONG* left, LONG* right) {
    if (state_ != kPcmLocked) {
        *left = *right = 0;
        return;
    }
    if (ringFill_ == 0) {
        *left = *right = 0;
        ++counters_.ringUnderruns;
        return;
    }
    *left = ring_[0][ringRead_];
    *right = ring_[1][ringRead_];
    if (++ringRead_ == ringCapacity_)
        ringRead_ = 0;
    --ringFill_;
    if (ringFill_ < fillMin_)
        fillMin_ = ringFill_;
    if (ringFill_ > fillMax_)
        fillMax_ = ringFill_;
}

void SpdifDeframer::PopRun(LONG* left, LONG* right, ULONG count) {
    if (state_ != kPcmLocked) {
        for (ULONG i = 0; i < count; ++i)
            left[i] = right[i] = 0;
        return;
    }
    // As Pop of each: the frames the rings hold (up to their wrap, then from the start), then
    // silence with its underruns. The fill only falls: the first pop may raise the maximum,
    // the last lowers the minimum.
    const ULONG take = count < ringFill_ ? count : ringFill_;
    for (ULONG done = 0; done < take;) {
        const ULONG room = ringCapacity_ - ringRead_;
        const ULONG n = take - done < room ? take - done : room;
        for (ULONG i = 0; i < n; ++i) {
            left[done + i] = ring_[0][ringRead_ + i];
            right[done + i] = ring_[1][ringRead_ + i];
        }
        ringRead_ += n;
        if (ringRead_ == ringCapacity_)
            ringRead_ = 0;
        done += n;
    }
    if (take > 0) {
        if (ringFill_ - 1 > fillMax_)
            fillMax_ = ringFill_ - 1;
        ringFill_ -= take;
        if (ringFill_ < fillMin_)
            fillMin_ = ringFill_;
    }
    for (ULONG i = take; i < count; ++i)
        left[i] = right[i] = 0;
    counters_.ringUnderruns += count - take;
}

ULONG SpdifDeframer::ReceiverState() const {
    switch (state_) {
    case kTrySync:
        return pairsLastPeriod_ ? 2 : 1;
    case kInSync:
        return 2;
    default:
        return 3;
    }
}

ULONG SpdifDeframer::Format() const {
    return state_ == kNonPcm ? 2 : state_ == kPcmLocked ? 1 : 0;
}
