// The isochronous engine and the stream clock against the emulated interface: start-up in
// phases, frame totals on both sides, the device's clock error, and the faults the
// interface and the bus can show.
#include "driver/stream/tests/stream_fixture.h"

#include "driver/core/status.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/workitem.h"

#include <algorithm>
#include <functional>
#include <ostream>

namespace stream_test {
namespace {

using peers::quintara::IsoFault;
using peers::quintara::IsoFaultKind;

class StreamEngineTest : public StreamMachineTest {
public:
    LineTap& Tap() { return *tap_; }
    void FailRunBits(NTSTATUS status) { setRunBitsStatus_ = status; }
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

namespace stream_test {
namespace {

// The counts of `after` since `before`; the recorded statuses and states as in `after`.
IsoStreamStatistics Since(const IsoStreamStatistics& before, const IsoStreamStatistics& after) {
    IsoStreamStatistics d = after;
    for (ULONG IsoStreamStatistics::*count :
         {&IsoStreamStatistics::DataPackets, &IsoStreamStatistics::EmptyPackets,
          &IsoStreamStatistics::BuffersTransferred, &IsoStreamStatistics::IsoRequestFailed,
          &IsoStreamStatistics::PacketsMissing, &IsoStreamStatistics::DataBlockSequenceError,
          &IsoStreamStatistics::PacketHeaderInvalid, &IsoStreamStatistics::HwOutFifoOverrun,
          &IsoStreamStatistics::HwOutFifoUnderrun, &IsoStreamStatistics::HwOutFifoEmpty,
          &IsoStreamStatistics::HwInSpdifOverrun, &IsoStreamStatistics::HwInFifoFull})
        d.*count = after.*count - before.*count;
    return d;
}

struct FaultCase;
class Faults : public StreamEngineTest, public testing::WithParamInterface<FaultCase> {
public:
    void Arm(IsoFaultKind kind, std::uint32_t value = 0, unsigned packets = 1) {
        ArmFault({kind, value, packets});
    }
    QuintaraDevice& Device() { return *device_; }
    void AbortIn() { in_->AbortPipe(); }
    void Run(LONGLONG ms) { RunFor(ms); }
    // Holds every DPC for `ms`: the host's completions arrive that late, after the start
    // frames the streams had planned for their next transfers.
    void HoldCompletions(LONGLONG ms) {
        machine_->Scheduler().ArmHold(platform::kernel::kDpcDequeuedHold);
        RunFor(ms);
        machine_->Scheduler().ReleaseHold(platform::kernel::kDpcDequeuedHold);
    }
};

// One fault injected while running, and what it must leave in the IN stream's statistics,
// the driver-wide counters and the streams' states.
struct FaultCase {
    const char* name;
    std::function<void(Faults&)> inject;
    std::function<void(const IsoStreamStatistics&, const ZENTOR_STREAM_ERROR_COUNTERS&)> check;
    ULONG errorState = kIsoErrorNone;
    // Whether every captured sample is one the device sent for that frame (a counter that
    // jumps claims frames the packet does not hold).
    bool intact = true;
};
void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

TEST_P(Faults, AreCountedAndStreamingGoesOnOrStops) {
    const FaultCase& c = GetParam();
    Plug({.packetsPerTransfer = 32});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    RunFor(500); // past the second running tick: the driver-wide counters count
    const ULONGLONG allocations = DispatchAllocations();
    const IsoStreamStatistics before = in_->Statistics();
    c.inject(*this);
    RunFor(1000);
    EXPECT_EQ(DispatchAllocations(), allocations);
    c.check(Since(before, in_->Statistics()), Errors());
    EXPECT_EQ(in_->ErrorState(), c.errorState);
    if (c.errorState == kIsoErrorNone) {
        EXPECT_EQ(in_->ReceiverState(), kReceiverContinuous) << "resynchronised";
        EXPECT_EQ(out_->ErrorState(), kIsoErrorNone);
        // Whatever arrived was sent back, frame for frame.
        EXPECT_EQ(inPorts_[0]->frames, outPorts_[0]->frames);
        if (c.intact) {
            EXPECT_EQ(inPorts_[0]->notRising, 0u) << "no stale packet parsed as new";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Faults,
    testing::Values(
        FaultCase{"CounterJump", [](Faults& t) { t.Arm(IsoFaultKind::CounterJump, 10); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS& e) {
                      EXPECT_EQ(s.DataBlockSequenceError, 1u);
                      EXPECT_EQ(e.InFrameCounterJumps, 1u);
                      EXPECT_EQ(s.PacketsMissing, 0u);
                  },
                  kIsoErrorNone, false},
        FaultCase{"BadSignature", [](Faults& t) { t.Arm(IsoFaultKind::BadSignature); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS& e) {
                      // Seen as the successor of one packet and as a packet itself.
                      EXPECT_EQ(s.PacketHeaderInvalid, 2u);
                      EXPECT_EQ(s.DataBlockSequenceError, 1u) << "its frames never counted";
                      EXPECT_EQ(e.InFrameCounterJumps, 1u);
                  }},
        FaultCase{"MissingPacket", [](Faults& t) { t.Arm(IsoFaultKind::DropPacket); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS& e) {
                      EXPECT_NE(s.LastUrbPacketStatus, USBD_STATUS(0));
                      EXPECT_EQ(s.IsoRequestFailed, 0u) << "one packet, not the request";
                      EXPECT_GE(s.PacketsMissing, 1u);
                      EXPECT_EQ(s.DataBlockSequenceError, 1u);
                      EXPECT_GE(e.InFrameCounterJumps, 2u) << "missing, and the jump after";
                  }},
        FaultCase{"ZeroLengthPacket", [](Faults& t) { t.Arm(IsoFaultKind::ZeroLength); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS&) {
                      EXPECT_EQ(s.LastUrbPacketStatus, USBD_STATUS(0));
                      EXPECT_GE(s.PacketsMissing, 1u) << "the transfer failed with it";
                  }},
        FaultCase{"PacketStatusError", [](Faults& t) { t.Tap().inErrors = 1; },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS&) {
                      EXPECT_NE(s.LastUrbPacketStatus, USBD_STATUS(0));
                      EXPECT_EQ(s.IsoRequestFailed, 0u);
                  }},
        FaultCase{"UrbFailure", [](Faults& t) { t.Tap().inErrors = 64; },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS&) {
                      EXPECT_GE(s.IsoRequestFailed, 1u);
                      EXPECT_EQ(s.LastUrbStatus, USBD_STATUS_ISOCH_REQUEST_FAILED);
                      EXPECT_LT(s.LastIrpStatus, 0);
                  }},
        // The next start frames pass while the completions wait: each is replaced by the
        // current frame + 5, so the host refuses nothing; the device loses what nobody
        // asked for meanwhile (its counter counts only what it sends).
        FaultCase{"LateCompletion", [](Faults& t) { t.HoldCompletions(20); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS& e) {
                      EXPECT_EQ(s.IsoRequestFailed, 0u) << "no start frame refused";
                      EXPECT_EQ(s.HwInFifoFull, 1u) << "the gap";
                      EXPECT_EQ(s.DataBlockSequenceError, 0u);
                      EXPECT_GE(e.InErrorFlags, 1u) << "the output ran dry";
                  }},
        // As above, but the frame number read for the replacement is already 8 frames old
        // when the host checks it: the host refuses that transfer; the failure re-anchors
        // the next one and streaming goes on.
        FaultCase{"LateStartFrame",
                  [](Faults& t) {
                      t.StaleFrameReads(8, 1);
                      t.HoldCompletions(20);
                  },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS&) {
                      EXPECT_EQ(s.IsoRequestFailed, 1u);
                      EXPECT_EQ(s.LastUrbStatus, USBD_STATUS_BAD_START_FRAME);
                      EXPECT_EQ(s.LastIrpStatus, STATUS_UNSUCCESSFUL);
                      EXPECT_EQ(s.HwInFifoFull, 1u) << "the gap";
                      EXPECT_EQ(s.DataBlockSequenceError, 0u);
                  }},
        FaultCase{"InFifoFull", [](Faults& t) { t.Arm(IsoFaultKind::StatusBits, kIsoInFifoFull); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS& e) {
                      EXPECT_EQ(s.HwInFifoFull, 1u);
                      EXPECT_EQ(e.InErrorFlags, 0u);
                  }},
        FaultCase{"SpdifOverrun",
                  [](Faults& t) { t.Arm(IsoFaultKind::StatusBits, kIsoInSpdifOverrun); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS& e) {
                      EXPECT_EQ(s.HwInSpdifOverrun, 1u);
                      EXPECT_EQ(e.InErrorFlags, 0u);
                  }},
        FaultCase{"OutFifoEmpty",
                  [](Faults& t) { t.Arm(IsoFaultKind::StatusBits, kIsoOutFifoEmpty); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS& e) {
                      EXPECT_EQ(s.HwOutFifoEmpty, 1u);
                      EXPECT_EQ(e.InErrorFlags, 1u);
                  }},
        FaultCase{"OutFifoUnderrun",
                  [](Faults& t) {
                      t.Arm(IsoFaultKind::StatusBits, kIsoOutFifoUnderrun | kIsoOutFifoEmpty);
                  },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS& e) {
                      EXPECT_EQ(s.HwOutFifoUnderrun, 1u);
                      EXPECT_EQ(e.InErrorFlags, 2u) << "each bit counts once";
                  }},
        FaultCase{"OutFifoOverrun",
                  [](Faults& t) { t.Arm(IsoFaultKind::StatusBits, kIsoOutFifoOverrun); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS& e) {
                      EXPECT_EQ(s.HwOutFifoOverrun, 1u);
                      EXPECT_EQ(e.InErrorFlags, 0u);
                  }},
        FaultCase{"StopsProducing",
                  [](Faults& t) {
                      t.Device().Plane().Lock()->audio.SetProducing(false);
                      t.Run(100);
                      t.Device().Plane().Lock()->audio.SetProducing(true);
                  },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS&) {
                      EXPECT_GE(s.EmptyPackets, 790u) << "100 ms of empty packets";
                      EXPECT_EQ(s.DataBlockSequenceError, 0u) << "the counter stood still";
                  }},
        FaultCase{"Cancel", [](Faults& t) { t.AbortIn(); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS&) {
                      EXPECT_EQ(s.LastIrpStatus, STATUS_CANCELLED);
                  },
                  kIsoErrorGone},
        FaultCase{"Removal", [](Faults& t) { t.Device().Vanish(); },
                  [](const IsoStreamStatistics& s, const ZENTOR_STREAM_ERROR_COUNTERS&) {
                      EXPECT_EQ(s.LastIrpStatus, STATUS_DEVICE_NOT_CONNECTED);
                  },
                  kIsoErrorGone}),
    [](const auto& info) { return std::string(info.param.name); });

// A transfer that fails leaves the headers of the packets after the failure unparsed in its
// slots; when one of those slots stays empty in the transfer's next round, its old header
// must not be taken for a new packet.
TEST_F(StreamEngineTest, AnOldHeaderIsNeverParsedAsANewPacket) {
    Plug({.packetsPerTransfer = 32});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    RunFor(100);
    const ULONG ring = in_->TransferCount() * in_->PacketsPerTransfer();
    tap_->BlankTwo(ring + 1);
    RunFor(500);
    EXPECT_GE(in_->Statistics().PacketsMissing, 2u) << "both empty packets failed their transfer";
    EXPECT_EQ(inPorts_[0]->notRising, 0u);
    EXPECT_EQ(in_->ReceiverState(), kReceiverContinuous);
}

// A packet's frame count is the next header's counter less its own, modulo 256: at 44.1 kHz
// (at most 6 frames a microframe) counter 254 followed by 3 is a packet of 5 frames, and
// exactly those 5 are captured, neither an empty packet nor 6 frames with a stale one.
TEST_F(StreamEngineTest, TheFrameCountWrapsWithTheCounter) {
    Plug({.rate = 44100, .packetsPerTransfer = 32});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    RunFor(100);
    const IsoStreamStatistics before = in_->Statistics();
    const ULONGLONG framesBefore = inPorts_[0]->frames;
    tap_->WatchCounters(254, 3);
    ASSERT_TRUE(RunUntil([&] { return tap_->watchedPairs.load() > 0; }));
    const ULONG blockQuadlets = in_->Statistics().DataBlockQuadlets;
    ASSERT_EQ(tap_->watchedLength.load(), 4 * (1 + 5 * blockQuadlets)) << "5 frames sent";
    RunFor(20); // parsed and captured
    const IsoStreamStatistics& after = in_->Statistics();
    EXPECT_EQ(after.DataBlockSequenceError, before.DataBlockSequenceError);
    EXPECT_EQ(after.EmptyPackets, before.EmptyPackets);
    EXPECT_EQ(after.PacketHeaderInvalid, 0u);
    EXPECT_EQ(in_->ReceiverState(), kReceiverContinuous);
    EXPECT_GT(inPorts_[0]->frames, framesBefore);
    // Every frame the device counted up was captured once, in order, across the wrap.
    EXPECT_EQ(inPorts_[0]->skipped, 0u);
    EXPECT_EQ(inPorts_[0]->notRising, 0u);
}

// A failed transfer after a good run re-anchors the start frame; with transfers longer than
// the 5-frame start delay, a start at current + 5 would lie inside a transfer still queued on
// the pipe, which the host refuses.
TEST_F(StreamEngineTest, ARestartAfterAFailureNeverOverlapsTheQueuedTransfers) {
    Plug({.packetsPerTransfer = 128});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    RunFor(500);
    tap_->inErrors = 1;
    RunFor(1000);
    const IsoStreamStatistics& stats = in_->Statistics();
    EXPECT_NE(stats.LastUrbPacketStatus, USBD_STATUS(0)) << "the one failed packet";
    EXPECT_EQ(stats.IsoRequestFailed, 0u) << "no start frame refused";
    EXPECT_EQ(in_->ErrorState(), kIsoErrorNone);
    EXPECT_EQ(in_->ReceiverState(), kReceiverContinuous);
    EXPECT_EQ(inPorts_[0]->frames, outPorts_[0]->frames);
}

// Over ten seconds the OUT side sends exactly the frames the IN side brought, whichever way
// the device's clock is off, and the device's output neither runs dry nor overflows.
class ClockError : public StreamEngineTest, public testing::WithParamInterface<int> {};

TEST_P(ClockError, OutTotalsFollowTheDeviceClock) {
    Plug({.packetsPerTransfer = 128, .ppm = GetParam()});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    RunFor(200);
    const peers::quintara::AudioStats before = DeviceStats();
    const ULONGLONG inBefore = inPorts_[0]->frames;
    RunStreaming(10000);
    const peers::quintara::AudioStats after = DeviceStats();
    EXPECT_EQ(OutputBreaks(), 0u);
    StopStreams();
    EXPECT_EQ(inPorts_[0]->frames, outPorts_[0]->frames);
    const LONGLONG expected = 480000 + 480000LL * GetParam() / 1000000;
    EXPECT_NEAR(LONGLONG(inPorts_[0]->frames - inBefore), expected, 100);
    EXPECT_EQ(after.dacUnderruns, before.dacUnderruns);
    EXPECT_EQ(after.outOverrunFrames, before.outOverrunFrames);
    EXPECT_EQ(after.inFramesLost, before.inFramesLost);
    EXPECT_EQ(inPorts_[0]->notRising, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ppm, ClockError, testing::Values(1000, -1000), [](const auto& info) {
    return info.param > 0 ? std::string("Fast") : std::string("Slow");
});

// Each waiting phase gives up after its 4000 ms; a failing run-bit write at once.
struct TimeoutCase {
    const char* name;
    std::function<void(StreamEngineTest&)> arrange;
    LONGLONG failsAtMs;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class StartUpFailures : public StreamEngineTest, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(StartUpFailures, EndTheRunAtTheirTime) {
    const TimeoutCase& c = GetParam();
    Plug({.packetsPerTransfer = 8});
    c.arrange(*this);
    EXPECT_EQ(StartAndWait(6000), AsNtStatus(ZENTOR_STATUS_STREAMS_STARTUP_FAILED));
    EXPECT_EQ(runAtMs_ - startMs_, c.failsAtMs);
    EXPECT_EQ(clock_->Phase(), kClockIdle);
    EXPECT_FALSE(in_->Running());
    EXPECT_FALSE(out_->Running());
    RunFor(100);
    EXPECT_EQ(in_->Outstanding(), 0);
    EXPECT_EQ(out_->Outstanding(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartUpFailures,
    testing::Values(
        TimeoutCase{"InNeverCompletes", [](StreamEngineTest& t) { t.Tap().inErrors = -1; }, 4040},
        // OUT starts at the tick of 80 ms.
        TimeoutCase{"OutNeverCompletes", [](StreamEngineTest& t) { t.Tap().outErrors = -1; },
                    80 + 4040},
        // Continuity is awaited from the tick of 120 ms.
        TimeoutCase{"CountersNeverContinuous",
                    [](StreamEngineTest& t) {
                        t.ArmFault({IsoFaultKind::CounterJump, 100, 1000000});
                    },
                    120 + 4040},
        TimeoutCase{"RunBitWriteFails",
                    [](StreamEngineTest& t) { t.FailRunBits(AsNtStatus(ZENTOR_STATUS_FAILED)); },
                    40}),
    [](const auto& info) { return std::string(info.param.name); });

// A stop in any phase leaves every stream stopped and idle, reports no run, and starts
// nothing afterwards (an OUT stream is never started after a stop in phase 3).
class StopInPhase : public StreamEngineTest, public testing::WithParamInterface<ULONG> {};

TEST_P(StopInPhase, LeavesEverythingStopped) {
    const ULONG phase = GetParam();
    Plug({.packetsPerTransfer = 8});
    LockMutex();
    ASSERT_EQ(clock_->Start(), STATUS_SUCCESS);
    UnlockMutex();
    // The work item of phase 2 is held so that the stop finds the phase.
    const char* hold = platform::kernel::kWorkItemDequeuedHold;
    if (phase == kClockRunBit)
        machine_->Scheduler().ArmHold(hold);
    ASSERT_TRUE(RunUntil([&] {
        return clock_->Phase() == phase &&
               (phase != kClockRunBit || machine_->Scheduler().HeldCount(hold) > 0);
    }));
    const ULONGLONG outPackets = DeviceStats().outPackets;
    const NTSTATUS reported = runStatus_;
    clock_->Stop();
    if (phase == kClockRunBit)
        machine_->Scheduler().ReleaseHold(hold);
    StopStreams();
    EXPECT_EQ(clock_->Phase(), kClockIdle);
    const peers::quintara::AudioStats stopped = DeviceStats();
    RunFor(1000);
    EXPECT_EQ(runStatus_.load(), reported) << "nothing reported after the stop";
    EXPECT_EQ(clock_->Phase(), kClockIdle);
    EXPECT_EQ(in_->Outstanding(), 0);
    EXPECT_EQ(out_->Outstanding(), 0);
    EXPECT_EQ(DeviceStats().inPackets, stopped.inPackets) << "nothing sent after the stop";
    EXPECT_EQ(DeviceStats().outPackets, stopped.outPackets);
    if (phase <= kClockRunBitSet) {
        EXPECT_EQ(outPackets, 0u);
        EXPECT_EQ(stopped.outPackets, 0u) << "the OUT stream never started";
    }
    // And the streams start again.
    EXPECT_EQ(StartAndWait(), STATUS_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Phases, StopInPhase,
                         testing::Values(kClockInStarted, kClockRunBit, kClockRunBitSet,
                                         kClockOutStarted, kClockContinuity, kClockRunning));

// The driver-wide counters read 0 from the start until the second 200 ms tick after
// running; only what happens after it counts.
TEST_F(StreamEngineTest, ErrorCountersCountFromTheSecondRunningTick) {
    Plug({.packetsPerTransfer = 8});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    const LONGLONG running = NowMs();
    ArmFault({IsoFaultKind::CounterJump, 10, 1});
    ArmFault({IsoFaultKind::StatusBits, kIsoOutFifoUnderrun, 1});
    RunFor(300);
    EXPECT_EQ(Errors().InFrameCounterJumps, 0u);
    EXPECT_EQ(Errors().InErrorFlags, 0u);
    EXPECT_EQ(in_->Statistics().DataBlockSequenceError, 1u) << "the stream counts it";
    ASSERT_TRUE(RunUntil([&] { return NowMs() >= running + 420; }));
    ArmFault({IsoFaultKind::CounterJump, 10, 1});
    ArmFault({IsoFaultKind::StatusBits, kIsoOutFifoUnderrun, 1});
    RunFor(100);
    EXPECT_EQ(Errors().InFrameCounterJumps, 1u);
    EXPECT_EQ(Errors().InErrorFlags, 1u);
}

// Quadlets of a data block that no port writes go out as silence: with no output port
// linked, and with one of two, the interface plays only silence where nothing was written and
// finds no malformed quadlet (never what the transfer buffer held from an earlier round).
class UnlinkedOutputs : public StreamEngineTest, public testing::WithParamInterface<ULONG> {};

TEST_P(UnlinkedOutputs, PlaySilence) {
    const ULONG linked = GetParam();
    Plug({.i2sOut = 2, .packetsPerTransfer = 8, .linkedOut = linked});
    auto second = std::make_shared<peers::quintara::MemoryCapture>();
    device_->Plane().Lock()->audio.SetOutputCapture(1, second);
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    RunStreaming(500);
    StopStreams();
    const auto stats = DeviceStats();
    EXPECT_GT(stats.outDataBlocks, 20000u);
    EXPECT_EQ(stats.outQuadletErrors, 0u);
    auto access = device_->Plane().Lock();
    const auto silent = [](const peers::quintara::MemoryCapture& capture) {
        const auto& samples = capture.Samples();
        return std::all_of(samples.begin(), samples.end(), [](std::int32_t s) { return s == 0; });
    };
    EXPECT_GT(second->Frames(), 20000u);
    EXPECT_TRUE(silent(*second)) << "the unlinked second output";
    if (linked == 0) {
        EXPECT_TRUE(silent(*output_)) << "the unlinked first output";
    } else {
        EXPECT_FALSE(silent(*output_)) << "the linked first output plays its count";
    }
}

INSTANTIATE_TEST_SUITE_P(Linked, UnlinkedOutputs, testing::Values(0u, 1u));

// An IN packet shorter than its frames gives only the frames it holds: nothing that is not
// the device's is captured, and the frames it lost count once, as a sequence error.
TEST_F(StreamEngineTest, AShortInPacketGivesOnlyTheFramesItHolds) {
    Plug({.packetsPerTransfer = 32});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    RunFor(500);
    const IsoStreamStatistics before = in_->Statistics();
    const ZENTOR_STREAM_ERROR_COUNTERS errorsBefore = Errors();
    tap_->ShortenIn(1, 4 * (1 + in_->BlockQuadlets())); // the header and one frame
    RunFor(500);
    EXPECT_EQ(in_->Statistics().DataBlockSequenceError - before.DataBlockSequenceError, 1u);
    EXPECT_EQ(Errors().InFrameCounterJumps - errorsBefore.InFrameCounterJumps, 1u);
    EXPECT_EQ(inPorts_[0]->notRising, 0u) << "only the device's frames captured";
    EXPECT_EQ(inPorts_[0]->skipped, 1u) << "the frames the packet lost";
    EXPECT_EQ(in_->ReceiverState(), kReceiverContinuous);
    EXPECT_EQ(inPorts_[0]->frames, outPorts_[0]->frames);
}

// A frame-number read that fails ends the start with the bus interface's own status.
TEST_F(StreamEngineTest, AFailedFrameNumberReadEndsTheStartWithItsStatus) {
    Plug({});
    FailFrameReads(STATUS_DEVICE_NOT_CONNECTED);
    LockMutex();
    EXPECT_EQ(clock_->Start(), STATUS_DEVICE_NOT_CONNECTED);
    UnlockMutex();
    EXPECT_EQ(clock_->Phase(), kClockIdle);
    EXPECT_FALSE(in_->Running());
    FailFrameReads(STATUS_SUCCESS);
    EXPECT_EQ(StartAndWait(), STATUS_SUCCESS);
}

// A pipe reset leaves the count of transfers with the lower driver alone: it is refused
// while any is outstanding, and works once they all came back.
TEST_F(StreamEngineTest, APipeIsResetOnlyWithNoTransferOutstanding) {
    Plug({.packetsPerTransfer = 8});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    clock_->Stop(); // stopped, with its transfers still on the bus
    const LONG outstanding = in_->Outstanding();
    ASSERT_GT(outstanding, 0);
    ASSERT_EQ(in_->ResetPipe(), AsNtStatus(ZENTOR_STATUS_INTERNAL_ERROR));
    EXPECT_EQ(in_->Outstanding(), outstanding);
    StopStreams();
    EXPECT_EQ(in_->Outstanding(), 0);
    EXPECT_EQ(in_->ResetPipe(), STATUS_SUCCESS);
}

// The IN stream keeps a transfer more than it has in flight, but its limits are those of the
// two in flight: the 34th consecutive failed transfer (more than 16 x 2) stops it.
TEST_F(StreamEngineTest, TheFailureLimitIsThatOfTheTransfersInFlight) {
    Plug({.packetsPerTransfer = 8});
    EXPECT_EQ(in_->TransferCount(), 3u);
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    EXPECT_EQ(in_->Statistics().BuffersTotal, 2u);
    tap_->inErrors = -1;
    ASSERT_TRUE(RunUntil([&] { return in_->ErrorState() == kIsoErrorTooManyFailures; }));
    const ULONG failed = in_->Statistics().IsoRequestFailed;
    EXPECT_GE(failed, 34u);
    EXPECT_LE(failed, 34u + in_->TransferCount()) << "and those already on the bus";
}

// Without OUT ports the IN stream's completions drive the per-millisecond step.
TEST_F(StreamEngineTest, WithoutOutputsTheInStreamDrives) {
    Plug({.i2sOut = 0, .packetsPerTransfer = 16});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    EXPECT_TRUE(in_->DrivesEngine());
    const ULONGLONG before = inPorts_[0]->frames;
    RunStreaming(1000);
    EXPECT_NEAR(double(inPorts_[0]->frames - before), 48000.0, 200.0);
    EXPECT_EQ(inPorts_[0]->notRising, 0u);
    EXPECT_EQ(DeviceStats().outPackets, 0u);
}

// Each cycle's DSP runs the AVX2 kernels inside a save of the extended processor state when
// the processor offers AVX2, and the SSE2 kernels when it does not or when the cycle's save
// fails; the cycle restores what it saved before it returns (the kernel stand-in stops the
// machine otherwise).
struct FormsCase {
    const char* name;
    bool offered;
    ULONG failedSaves; // after the first 100 ms
};
void PrintTo(const FormsCase& c, std::ostream* os) {
    *os << c.name;
}
class CycleForms : public StreamEngineTest, public testing::WithParamInterface<FormsCase> {};

TEST_P(CycleForms, TheDspRunsTheFormsItsCyclesSaveAllows) {
    const FormsCase c = GetParam();
    if (!Avx2Available())
        GTEST_SKIP() << "the processor has no AVX2";
    platform::kernel::SetAvx2Offered(c.offered);
    Plug({});
    ASSERT_EQ(StartAndWait(), STATUS_SUCCESS);
    RunStreaming(100);
    const CountingPort& port = *inPorts_[0];
    const ULONGLONG avx2 = port.avx2Captures;
    const ULONGLONG baseline = port.baselineCaptures;
    EXPECT_EQ(c.offered ? baseline : avx2, 0u);
    platform::kernel::FailExtendedStateSaves(c.failedSaves);
    RunStreaming(100);
    // One capture per packet, eight packets per cycle (1 ms transfers at 48 kHz).
    const ULONGLONG moreAvx2 = port.avx2Captures - avx2;
    const ULONGLONG moreBaseline = port.baselineCaptures - baseline;
    EXPECT_NEAR(double(moreAvx2 + moreBaseline), 800.0, 16.0);
    if (!c.offered)
        EXPECT_EQ(moreAvx2, 0u);
    else
        EXPECT_EQ(moreBaseline, 8u * c.failedSaves);
    EXPECT_EQ(port.notRising, 0u);
    platform::kernel::SetAvx2Offered(true);
}

INSTANTIATE_TEST_SUITE_P(Ways, CycleForms,
                         testing::Values(FormsCase{"offered", true, 0},
                                         FormsCase{"withheld", false, 0},
                                         FormsCase{"saves_failing", true, 30}),
                         [](const testing::TestParamInfo<FormsCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace stream_test
