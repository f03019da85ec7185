// The isochronous engine and the stream clock against the emulated interface: start-up in
// phases, frame totals on both sides, the device's clock error, and the faults the
// interface and the bus can show.
#include "driver/stream/tests/stream_machine.h"

namespace stream_test {
namespace {

using peers::quintara::IsoFault;
using peers::quintara::IsoFaultKind;

class StreamEngineTest : public StreamMachineTest {
protected:
    void ArmFault(const IsoFault& fault) { device_->Plane().Lock()->audio.ArmFault(fault); }
    // Runs while streaming and checks what the audio path must never do.
    void RunStreaming(LONGLONG ms) {
        const ULONGLONG allocations = DispatchAllocations();
        RunFor(ms);
        EXPECT_EQ(DispatchAllocations(), allocations) << "the audio path allocates nothing";
    }
};

struct RateCase {
    ULONG rate;
    ULONG i2sIn;
    ULONG i2sOut;
};
void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.rate;
}

class EveryRate : public StreamEngineTest, public testing::WithParamInterface<RateCase> {};

TEST_P(EveryRate, ReachesRunningAndSendsWhatArrived) {
    const RateCase& c = GetParam();
    Plug({.rate = c.rate, .i2sIn = c.i2sIn, .i2sOut = c.i2sOut, .packetsPerTransfer = 128});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    EXPECT_EQ(clock_->Phase(), kClockRunning);
    // Two 16 ms transfers in, the run bit, two out, then four transfers' worth of continuous
    // counters, on 40 ms ticks.
    EXPECT_EQ(runAtMs_ - startMs_, 240);
    RunStreaming(1000);
    EXPECT_EQ(OutputBreaks(), 0u);
    StopStreams();
    const ULONG fps = ZentorFrameRate(c.rate);
    EXPECT_GE(inPorts_[0]->frames, fps) << "a second of audio and more";
    EXPECT_EQ(inPorts_[0]->frames, outPorts_[0]->frames);
    if (!ZentorIsDsdRate(c.rate)) {
        EXPECT_EQ(inPorts_[0]->notRising, 0u) << "a rising count arrives rising";
    }
    const auto stats = DeviceStats();
    EXPECT_LE(stats.dacUnderruns, 1u) << "at most where the playing started or ended";
    EXPECT_EQ(stats.outDataBlocks, outPorts_[0]->frames);
    EXPECT_EQ(stats.outLengthErrors + stats.outBadSignature + stats.outTooManyBlocks, 0u);
    EXPECT_EQ(in_->Statistics().DataBlockSequenceError, 0u);
    EXPECT_EQ(in_->Statistics().IsoRequestFailed + out_->Statistics().IsoRequestFailed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, EveryRate,
                         testing::Values(RateCase{44100, 8, 8}, RateCase{48000, 8, 8},
                                         RateCase{88200, 8, 8}, RateCase{96000, 8, 8},
                                         RateCase{176400, 4, 4}, RateCase{192000, 4, 4},
                                         RateCase{352800, 2, 2}, RateCase{384000, 2, 2},
                                         RateCase{ZENTOR_RATE_DSD64, 2, 2},
                                         RateCase{ZENTOR_RATE_DSD128, 2, 2}),
                         [](const auto& info) { return std::to_string(info.param.rate); });

} // namespace
} // namespace stream_test
