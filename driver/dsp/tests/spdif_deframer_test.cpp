// The deframer driven by the emulated interface's own transmitter (written from the consumer
// format, not from the deframer), packet by packet as the capture path runs it: the lock on
// the fifth block start, the rate windows, conversion with no ring underrun or overflow for
// 20 s at 0 and +-500 ppm with a clean tone at the scaled frequency, and a table of framing
// errors and pulled cables in each state.
#include "driver/dsp/spdif_deframer.h"

#include "driver/dsp/spdif_framer.h"

#include <gtest/gtest.h>
#include <ostream>

#include <cmath>
#include <memory>
#include <vector>

#include "peers/quintara/signal_source.h"
#include "peers/quintara/spdif_transmitter.h"
#include "tools/dsp/analysis.h"

namespace {

using peers::quintara::SineSource;
using peers::quintara::SpdifTransmitter;
using peers::quintara::SpdifTransmitterConfig;
using peers::quintara::Subframe;
using peers::quintara::ToQuadlet;

// The input side of a running interface: a transmitter at `inputRate` and `ppm` into a
// deframer at `deviceRate`, one packet per microframe, as many pairs per packet as the
// source's clock has sent by then.
class Rig {
public:
    Rig(ULONG inputRate, ULONG deviceRate, double ppm, bool nonPcm = false)
        : deviceRate_(deviceRate), pairRate_(inputRate * (1 + ppm * 1e-6)) {
        SpdifTransmitterConfig config;
        config.sampleRate = inputRate;
        config.nonPcm = nonPcm;
        tx_ = std::make_unique<SpdifTransmitter>(config);
        tx_->SetPcmSources(std::make_shared<SineSource>(1000.0, 0.5),
                           std::make_shared<SineSource>(1000.0, -0.25));
        EXPECT_TRUE(deframer_.SetRate(deviceRate));
    }
    // One packet; `corrupt` may change the pairs' quadlets before they are deframed, `cable`
    // false sends none.
    template <class Corrupt>
    void Packet(Corrupt corrupt, bool cable = true) {
        const auto frames =
            static_cast<ULONG>(Frames(deviceRate_, packet_ + 1) - Frames(deviceRate_, packet_));
        const auto pairs =
            static_cast<size_t>(Frames(pairRate_, packet_ + 1) - Frames(pairRate_, packet_));
        ++packet_;
        if (cable) {
            subframes_.clear();
            tx_->ProduceSubframes(pairs, subframes_);
            for (size_t i = 0; i + 1 < subframes_.size(); i += 2) {
                ULONG a = ToQuadlet(subframes_[i]);
                ULONG b = ToQuadlet(subframes_[i + 1]);
                corrupt(sent_++, a, b);
                deframer_.Deframe(a, b);
            }
        }
        deframer_.Process(frames);
        for (ULONG f = 0; f < frames; ++f) {
            LONG l;
            LONG r;
            deframer_.Pop(&l, &r);
            if (record_)
                left_.push_back(l >> 8);
        }
    }
    void Packet(bool cable = true) {
        Packet([](unsigned long long, ULONG&, ULONG&) {}, cable);
    }
    void RunMs(ULONG ms) {
        for (ULONG i = 0; i < 8 * ms; ++i)
            Packet();
    }

    SpdifDeframer deframer_;
    std::unique_ptr<SpdifTransmitter> tx_;
    std::vector<LONG> left_;
    bool record_ = false;
    unsigned long long sent_ = 0;

private:
    static unsigned long long Frames(double rate, unsigned long long packet) {
        return static_cast<unsigned long long>(std::floor(rate * packet / 8000.0));
    }
    ULONG deviceRate_;
    double pairRate_;
    unsigned long long packet_ = 0;
    std::vector<Subframe> subframes_;
};

TEST(SpdifDeframer, LocksOnTheFifthBlockStart) {
    Rig rig(48000, 48000, 0);
    // Frame 0 carries the first B, so the fifth is frame 4 x 192. The observer sees the state
    // before each pair is deframed.
    std::vector<SpdifDeframer::State> seen;
    while (rig.sent_ < 4 * 192 + 8)
        rig.Packet([&](unsigned long long n, ULONG&, ULONG&) {
            seen.push_back(rig.deframer_.GetState());
            (void)n;
        });
    for (size_t n = 0; n < seen.size(); ++n)
        ASSERT_EQ(seen[n], n <= 4 * 192 ? SpdifDeframer::kTrySync : SpdifDeframer::kInSync) << n;
    EXPECT_EQ(rig.deframer_.ReceiverState(), 2u);
    EXPECT_EQ(rig.deframer_.Format(), 0u);
}

TEST(SpdifDeframer, RateWindowsAndTheirEdges) {
    struct Edge {
        ULONG estimate;
        ULONG rate;
    };
    for (const Edge& e :
         {Edge{42776, 0}, Edge{42777, 44100}, Edge{45423, 44100}, Edge{45424, 0}, Edge{46559, 0},
          Edge{46560, 48000}, Edge{49440, 48000}, Edge{85554, 88200}, Edge{90846, 88200},
          Edge{93119, 0}, Edge{98880, 96000}, Edge{171108, 176400}, Edge{181693, 0},
          Edge{186240, 192000}, Edge{197760, 192000}, Edge{197761, 0}, Edge{32000, 0}})
        EXPECT_EQ(SpdifDeframer::RateWindow(e.estimate), e.rate) << e.estimate;
}

// An input at 47990 Hz against a 48 kHz device is a 48 kHz input converted about -208 ppm
// off nominal.
TEST(SpdifDeframer, TracksASlowSource) {
    Rig rig(48000, 48000, -208.33);
    rig.RunMs(3000);
    EXPECT_EQ(rig.deframer_.GetState(), SpdifDeframer::kPcmLocked);
    EXPECT_EQ(rig.deframer_.DetectedRate(), 48000u);
    EXPECT_EQ(rig.deframer_.Format(), 1u);
    EXPECT_EQ(rig.deframer_.ReceiverState(), 3u);
    const double ppm = rig.deframer_.RatioOffset() / 1073.741824;
    EXPECT_NEAR(ppm, -208.3, 25.0);
}

struct RunCase {
    ULONG input;
    ULONG device;
    double ppm;
};

// Names the case in test listings.
void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.input << " Hz in, " << c.device << " Hz device, " << c.ppm << " ppm";
}

class Conversion : public testing::TestWithParam<RunCase> {};

// 20 s of a 1 kHz tone: locked within half a second, never a ring underrun or overflow or a
// lost lock, and the captured tone at 1 kHz scaled by the clock error, clean.
TEST_P(Conversion, TwentySecondsWithoutAGlitch) {
    const RunCase c = GetParam();
    Rig rig(c.input, c.device, c.ppm);
    rig.RunMs(500);
    ASSERT_EQ(rig.deframer_.GetState(), SpdifDeframer::kPcmLocked);
    EXPECT_EQ(rig.deframer_.DetectedRate(), c.input);
    const auto before = rig.deframer_.Stats();
    rig.record_ = true;
    rig.RunMs(20000);
    const auto after = rig.deframer_.Stats();
    EXPECT_EQ(rig.deframer_.GetState(), SpdifDeframer::kPcmLocked);
    EXPECT_EQ(after.ringUnderruns, before.ringUnderruns);
    EXPECT_EQ(after.ringOverflows, 0u);
    EXPECT_EQ(after.syncLosses, 0u);
    EXPECT_EQ(after.queueOverflows, 0u);
    EXPECT_LT(rig.deframer_.FillMaximum(), rig.deframer_.RingCapacity());
    // The last 2^16 frames.
    const size_t n = 1 << 16;
    std::vector<double> tail(rig.left_.end() - n, rig.left_.end());
    const double hz = 1000.0 * (1 + c.ppm * 1e-6);
    const auto fit = dspa::FitTone(tail, hz / c.device);
    EXPECT_NEAR(dspa::ToDb(fit.amplitude / (0.5 * 0x7FFFFF)), 0.0, 0.05);
    EXPECT_LE(dspa::ThdPlusNoiseDb(tail, c.device, hz, 20, 20000), -96.0);
    EXPECT_NEAR(rig.deframer_.RatioOffset() / 1073.741824, c.ppm, 5.0);
}

INSTANTIATE_TEST_SUITE_P(Clocks, Conversion,
                         testing::Values(RunCase{48000, 48000, 0}, RunCase{48000, 48000, 500},
                                         RunCase{48000, 48000, -500}, RunCase{44100, 96000, 500},
                                         RunCase{96000, 44100, -500}, RunCase{192000, 96000, -500},
                                         RunCase{176400, 88200, 500}),
                         [](const testing::TestParamInfo<RunCase>& info) {
                             return std::to_string(info.param.input) + "_to_" +
                                    std::to_string(info.param.device) +
                                    (info.param.ppm > 0   ? "_fast"
                                     : info.param.ppm < 0 ? "_slow"
                                                          : "_exact");
                         });

// Every input rate into every device rate with an S/PDIF port where the two pairs of a data
// block can carry it, at 0 and +-500 ppm: locked to PCM at the input's rate within 0.6 s, then
// a second without a ring underrun or overflow.
std::vector<RunCase> EveryPair() {
    std::vector<RunCase> cases;
    for (ULONG device : {44100u, 48000u, 88200u, 96000u})
        for (ULONG input : {44100u, 48000u, 88200u, 96000u, 176400u, 192000u})
            for (double ppm : {0.0, 500.0, -500.0})
                if (input * (1 + ppm * 1e-6) <= 2.0 * device)
                    cases.push_back({input, device, ppm});
    return cases;
}

class RatePairs : public testing::TestWithParam<RunCase> {};

TEST_P(RatePairs, LockAtTheInputsRateAndConvertWithoutAGlitch) {
    const RunCase c = GetParam();
    Rig rig(c.input, c.device, c.ppm);
    rig.RunMs(600);
    ASSERT_EQ(rig.deframer_.GetState(), SpdifDeframer::kPcmLocked);
    EXPECT_EQ(rig.deframer_.DetectedRate(), c.input);
    const auto before = rig.deframer_.Stats();
    rig.RunMs(1000);
    const auto after = rig.deframer_.Stats();
    EXPECT_EQ(rig.deframer_.GetState(), SpdifDeframer::kPcmLocked);
    EXPECT_EQ(after.ringUnderruns, before.ringUnderruns);
    EXPECT_EQ(after.ringOverflows, 0u);
    EXPECT_EQ(after.queueOverflows, 0u);
    EXPECT_EQ(after.syncLosses, 0u);
}

INSTANTIATE_TEST_SUITE_P(Matrix, RatePairs, testing::ValuesIn(EveryPair()),
                         [](const testing::TestParamInfo<RunCase>& info) {
                             return std::to_string(info.param.input) + "_to_" +
                                    std::to_string(info.param.device) +
                                    (info.param.ppm > 0   ? "_fast"
                                     : info.param.ppm < 0 ? "_slow"
                                                          : "_exact");
                         });

// Faults in each state: what the deframer counts and where it goes. The status the channel
// reports (and tells clients of when it changes) follows from the state.
struct FaultCase {
    const char* name;
    bool nonPcm;
    ULONG runMs; // before the fault: 0 TrySync (a block start seen), 20 InSync, 500 locked
    enum Kind { kParity, kPreamble, kMisplacedStart, kNonAudioToggle, kCable } kind;
    SpdifDeframer::State before;
    ULONG parity, preamble, misplaced, syncLosses;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, AreCountedAndStartTheLockAgain) {
    const FaultCase c = GetParam();
    Rig rig(48000, 48000, 0, c.nonPcm);
    if (c.runMs == 0)
        rig.Packet();
    else
        rig.RunMs(c.runMs);
    ASSERT_EQ(rig.deframer_.GetState(), c.before);
    const auto before = rig.deframer_.Stats();
    const unsigned long long at = rig.sent_ + 2;
    if (c.kind == FaultCase::kCable) {
        rig.Packet(false);
    } else if (c.kind == FaultCase::kMisplacedStart) {
        rig.tx_->BlockStartAt(at);
        rig.Packet();
    } else if (c.kind == FaultCase::kNonAudioToggle) {
        // The non-audio bit (status bit 1) set from the next block on.
        for (ULONG i = 0; i < 8 * 6; ++i) // one block end with it, too soon to lock again
            rig.Packet([](unsigned long long n, ULONG& a, ULONG&) {
                if (n % 192 == 1)
                    a = SpdifFramer::WithParity(a | 1u << 26);
            });
    } else {
        rig.Packet([&](unsigned long long n, ULONG& a, ULONG&) {
            if (n != at)
                return;
            if (c.kind == FaultCase::kParity)
                a ^= 1; // one audio bit: the parity no longer holds
            else
                a = (a & ~0x30000000u) | 0x20000000u; // preamble code 2
        });
    }
    const auto after = rig.deframer_.Stats();
    EXPECT_EQ(rig.deframer_.GetState(), SpdifDeframer::kTrySync);
    EXPECT_EQ(rig.deframer_.DetectedRate(), 0u);
    EXPECT_EQ(rig.deframer_.Format(), 0u);
    EXPECT_EQ(after.parityErrors - before.parityErrors, c.parity);
    EXPECT_EQ(after.preambleErrors - before.preambleErrors, c.preamble);
    EXPECT_EQ(after.misplacedStarts - before.misplacedStarts, c.misplaced);
    EXPECT_EQ(after.syncLosses - before.syncLosses, c.syncLosses);
    if (c.kind == FaultCase::kCable) {
        EXPECT_EQ(rig.deframer_.ReceiverState(), 1u) << "no input";
    }
    // Silence while it locks again.
    LONG l = 1;
    LONG r = 1;
    rig.deframer_.Pop(&l, &r);
    EXPECT_EQ(l | r, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    testing::Values(FaultCase{"ParityWhileLocked", false, 500, FaultCase::kParity,
                              SpdifDeframer::kPcmLocked, 1, 0, 0, 1},
                    FaultCase{"ParityWhileSyncing", false, 0, FaultCase::kParity,
                              SpdifDeframer::kTrySync, 1, 0, 0, 0},
                    FaultCase{"PreambleInSync", false, 20, FaultCase::kPreamble,
                              SpdifDeframer::kInSync, 0, 1, 0, 1},
                    FaultCase{"MisplacedStartWhileLocked", false, 500, FaultCase::kMisplacedStart,
                              SpdifDeframer::kPcmLocked, 0, 0, 1, 1},
                    FaultCase{"MisplacedStartWhileSyncing", false, 0, FaultCase::kMisplacedStart,
                              SpdifDeframer::kTrySync, 0, 0, 1, 0},
                    FaultCase{"NonAudioToggle", false, 500, FaultCase::kNonAudioToggle,
                              SpdifDeframer::kPcmLocked, 0, 0, 0, 1},
                    FaultCase{"CableWhileSyncing", false, 0, FaultCase::kCable,
                              SpdifDeframer::kTrySync, 0, 0, 0, 0},
                    FaultCase{"CableInSync", false, 20, FaultCase::kCable, SpdifDeframer::kInSync,
                              0, 0, 0, 0},
                    FaultCase{"CableWhileLocked", false, 500, FaultCase::kCable,
                              SpdifDeframer::kPcmLocked, 0, 0, 0, 0},
                    FaultCase{"CableWhileNonPcm", true, 20, FaultCase::kCable,
                              SpdifDeframer::kNonPcm, 0, 0, 0, 1}),
    [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// A non-PCM source (IEC 61937 bursts, the non-audio bit set) locks as non-PCM and gives
// silence.
TEST(SpdifDeframer, ANonAudioSourceLocksAsNonPcmAndIsSilent) {
    Rig rig(48000, 48000, 0, true);
    rig.record_ = true;
    rig.RunMs(500);
    EXPECT_EQ(rig.deframer_.GetState(), SpdifDeframer::kNonPcm);
    EXPECT_EQ(rig.deframer_.ReceiverState(), 3u);
    EXPECT_EQ(rig.deframer_.Format(), 2u);
    for (LONG v : rig.left_)
        ASSERT_EQ(v, 0);
}

} // namespace
