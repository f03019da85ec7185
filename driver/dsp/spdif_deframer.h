// The S/PDIF input's deframer: it checks each subframe pair of the packets (parity over bits
// 0-27, preambles B/M then W, a B every 192 frames), locks after four well-spaced block starts
// following the first, collects the channel status, measures the input rate against the
// device clock over 200 ms and converts the input to the device rate. The converter's ratio
// is seeded from that measurement and steered by the output rings' fill toward their middle,
// so a source a few hundred ppm off its nominal rate plays without gaps or overruns.
// Integer only, no allocation: the queues, rings and the converter live in the object, sized
// for the fastest device rate.
#pragma once

#include "driver/dsp/sample_rate_converter.h"

class SpdifDeframer {
public:
    enum State : ULONG { kTrySync = 0, kInSync = 1, kNonPcm = 2, kPcmLocked = 3 };
    static constexpr ULONG kBlockFrames = 192;
    static constexpr ULONG kStartsToLock = 4;
    static constexpr ULONG kMaxMicroframeFrames = 48; // 384 kHz
    static constexpr ULONG kMaxQueue = 2 * kMaxMicroframeFrames;
    static constexpr ULONG kMaxRing = 4 * kMaxMicroframeFrames;
    static constexpr ULONG kMeasureMs = 200;

    struct Counters {
        ULONG inputPairs;
        ULONG blocks;
        ULONG parityErrors;
        ULONG preambleErrors;
        ULONG misplacedStarts;
        ULONG syncLosses;
        ULONG queueOverflows;
        ULONG periods;
        ULONG rateChanges;
        ULONG ringUnderruns;
        ULONG ringOverflows;
    };

    // The device rate: queues and rings sized for it, then reset. False (and the deframer
    // stays silent) for a rate the table lacks or one faster than the largest.
    bool SetRate(ULONG deviceRate);
    // Back to TrySync with every queue, ring, measurement and status cleared.
    void Reset();

    // One subframe pair of a packet (left quadlet, right quadlet).
    void Deframe(ULONG left, ULONG right);
    // A quadlet this large is an empty slot: it carries no subframe.
    static constexpr ULONG kEmptySlot = 0x40000000;
    // The pairs of a packet's `blocks` data blocks, `stride` quadlets apart: the first
    // `pairs` (1 or 2) pairs of each block, each Deframed unless a quadlet of it is an empty
    // slot.
    void DeframeBlocks(const ULONG* block, ULONG blocks, ULONG stride, ULONG pairs);
    // The end of a packet of `frames` device frames: rate measurement, conversion into the
    // output rings, ratio tracking; the converter runs the kernels `forms` allows.
    void Process(ULONG frames, const KernelForms& forms = KernelForms::Baseline());
    // The next captured frame: from the rings while locked to PCM, else silence.
    void Pop(LONG* left, LONG* right);
    // `count` Pops.
    void PopRun(LONG* left, LONG* right, ULONG count);

    State GetState() const { return state_; }
    // As the status request reports them: receiver state 1-3, format 0-2, rate in Hz.
    ULONG ReceiverState() const;
    ULONG Format() const;
    ULONG DetectedRate() const { return detectedRate_; }
    const Counters& Stats() const { return counters_; }
    void ClearStats() { counters_ = {}; }
    LONG RatioOffset() const { return converter_.RatioOffset(); }
    ULONG RingFill() const { return ringFill_; }
    ULONG RingCapacity() const { return ringCapacity_; }
    ULONG FillMinimum() const { return fillMin_; }
    ULONG FillMaximum() const { return fillMax_; }
    // The last complete block's channel status bit `bit` of a side.
    bool StatusBit(ULONG side, ULONG bit) const {
        return (lastStatus_[side & 1][bit / 32 % 6] >> (bit % 32) & 1) != 0;
    }

    // The rate whose +-3 % window holds `estimate`, or 0.
    static ULONG RateWindow(ULONG estimate);

private:
    // True when the rate changed.
    bool MeasureRate(ULONG frames);
    void StartConverter();
    void Track();
    LONG MeasuredOffset() const;
    void Fail(ULONG* counter);
    void Append(const LONG* left, const LONG* right, ULONG frames);
    // Deframe of a pair already counted.
    void DeframeCounted(ULONG left, ULONG right);
    // A good pair's samples into the input queues (a full queue counts an overflow).
    void Queue(ULONG left, ULONG right);

    ULONG deviceRate_ = 0;
    ULONG queueCapacity_ = 0;
    ULONG ringCapacity_ = 0;
    State state_ = kTrySync;
    State previous_ = kTrySync;
    ULONG frame_ = 0;
    ULONG starts_ = 0;
    ULONG status_[2][6] = {};
    ULONG lastStatus_[2][6] = {};
    ULONG periodPairs_ = 0; // pairs deframed in the running period
    bool pairsLastPeriod_ = false;

    LONG queue_[2][kMaxQueue] = {};
    ULONG queued_ = 0;

    LONG ring_[2][kMaxRing] = {};
    ULONG ringRead_ = 0;
    ULONG ringFill_ = 0;
    ULONG fillMin_ = 0;
    ULONG fillMax_ = 0;

    ULONG detectedRate_ = 0;
    ULONG measuredFrames_ = 0;
    ULONG measuredPairs_ = 0;
    ULONG lastFrames_ = 0; // the last complete measurement
    ULONG lastPairs_ = 0;

    SampleRateConverter converter_;
    LONG converted_[2][SampleRateConverter::MaxOutputFrames(kMaxQueue)] = {};
    LONG estimate_ = 0;   // the measured ratio's offset
    LONGLONG target_ = 0; // with the fill correction
    LONGLONG ratio_ = 0;  // what the converter uses, approaching the target
    ULONG lockedFrames_ = 0;
    ULONG lockedPairs_ = 0;
    LONGLONG errorSum_ = 0;
    LONG trackedPeriods_ = 0;

    Counters counters_ = {};
};
