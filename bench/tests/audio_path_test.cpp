// The audio path allocates nothing: the real driver streams with every stage at work (the
// product's configuration and the stress layout, KS streams and ASIO buffers on every
// channel, 1 ms and 16 ms transfers) while every isochronous completion is watched for pool
// blocks and operator new. The probe itself is shown to see what it must see.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "bench/audio/audio_path_rig.h"
#include "driver/dsp/extended_state_save.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"
#include "platform/usb/usb.h"
#include "platform/usb/usbioctl.h"
#include "zentor_device_records.h"
#include "zentor_rates.h"

namespace audio_bench {
namespace {

struct Case {
    ULONG rate;
    Load load;
    ULONG bufferIndex;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.rate << " Hz " << LoadName(c.load) << ", " << TransferMs(c.bufferIndex)
        << " ms transfers";
}

class AudioPathTest : public testing::TestWithParam<Case> {};

TEST_P(AudioPathTest, StreamsWithoutAllocating) {
    const Case c = GetParam();
    AudioPathRig rig;
    std::string failure;
    AudioSetup setup;
    setup.rate = c.rate;
    setup.load = c.load;
    setup.bufferIndex = c.bufferIndex;
    ASSERT_TRUE(rig.Open(setup, &failure)) << failure;
    rig.Probe().Measure(true);
    rig.RunFor(200);
    rig.Probe().Measure(false);
    const AudioPathFigures f = rig.Probe().Take();
    // Every stage was there to allocate.
    const PortLayout& l = rig.Layout();
    const AudioState& s = rig.State();
    if (!l.dsd) {
        EXPECT_GT(s.crosspoints, 0u);
        EXPECT_EQ(s.crosspoints, s.mixerInputs * s.mixerOutputs);
        EXPECT_GT(s.ksStreams, 0u);
    }
    if (l.spdifIn > 0) {
        EXPECT_EQ(s.spdifState, ZENTOR_SPDIF_RECEIVER_LOCKED);
    }
    EXPECT_GT(s.asioChannels, 0u);
    ASSERT_GE(f.outBursts.size(), 200u / TransferMs(c.bufferIndex) - 2);
    EXPECT_GT(f.inCompletions, 0u);
    EXPECT_EQ(f.poolAllocations, 0u) << "the audio path allocated";
    // Nor do the stand-ins inside the driver's calls (a KS stream's buffers going round and
    // round, the IRP tracker's records): they would stretch the completions they are timed in.
    EXPECT_EQ(f.heapAllocations, 0u) << "a stand-in allocated inside the completions";
    rig.Close();
}

INSTANTIATE_TEST_SUITE_P(Rates, AudioPathTest,
                         testing::Values(Case{48000, Load::Product, 0},
                                         Case{48000, Load::Stress, 5}, Case{96000, Load::Stress, 0},
                                         Case{384000, Load::Product, 5},
                                         Case{ZENTOR_RATE_DSD64, Load::Stress, 0}),
                         [](const testing::TestParamInfo<Case>& info) {
                             return std::to_string(info.param.rate) + "_" +
                                    LoadName(info.param.load) + "_" +
                                    std::to_string(TransferMs(info.param.bufferIndex)) + "ms";
                         });

// What the product's audio path plays at 48 kHz with 1 ms transfers, per I2S output port, in
// 300 ms: every output carries every input of the mixer (the phono equaliser's, the S/PDIF
// input's converter, the upmixer's, the playback); the meters are on. After 100 ms the next
// `failedSaves` saves of the extended state fail.
std::vector<std::vector<std::int32_t>> PlayTheProduct(bool audits, ULONG failedSaves,
                                                      const char* way) {
    AudioSetup setup;
    setup.rate = 48000;
    setup.bufferIndex = 0;
    setup.audits = audits;
    const PortLayout layout = LayoutFor(setup.rate, setup.load);
    std::vector<std::shared_ptr<peers::quintara::MemoryCapture>> captures;
    for (ULONG port = 0; port < layout.i2sOut; ++port) {
        captures.push_back(std::make_shared<peers::quintara::MemoryCapture>());
        setup.outputs.push_back(captures.back());
    }
    AudioPathRig rig;
    std::string failure;
    EXPECT_TRUE(rig.Open(setup, &failure)) << way << ": " << failure;
    rig.RunFor(100);
    platform::kernel::FailExtendedStateSaves(failedSaves);
    rig.RunFor(200);
    rig.Close();
    std::vector<std::vector<std::int32_t>> played;
    for (const auto& capture : captures) {
        played.push_back(capture->Samples());
        EXPECT_GT(capture->Frames(), 10000u) << way;
    }
    return played;
}

// The DSP's kernels are never heard: the product's audio path plays exactly the same samples on
// every output port whether its cycles run the AVX2 kernels (the processor's AVX2 offered), the
// SSE2 kernels (withheld), or both by turns (saves of the extended state failing for a stretch).
TEST(AudioPathFormsTest, TheOutputIsTheSameWhateverKernelsRun) {
    if (!Avx2Available())
        GTEST_SKIP() << "the processor has no AVX2";
    struct Way {
        const char* name;
        bool offered;
        ULONG failedSaves; // after 100 ms
    } ways[] = {{"offered", true, 0}, {"withheld", false, 0}, {"saves failing", true, 60}};
    std::vector<std::vector<std::int32_t>> first;
    for (const Way& way : ways) {
        platform::kernel::SetAvx2Offered(way.offered);
        const auto played = PlayTheProduct(true, way.failedSaves, way.name);
        if (first.empty())
            first = played;
        else
            EXPECT_TRUE(played == first) << way.name << " played other samples";
    }
    platform::kernel::SetAvx2Offered(true);
}

// The verifier's audits only look: without them (as the benchmark measures the driver's own
// cost) the product plays exactly the same samples, and the machine's end turns them back on.
TEST(AudioPathAuditsTest, WithoutTheVerifiersAuditsTheOutputIsTheSame) {
    const auto audited = PlayTheProduct(true, 0, "audited");
    ASSERT_TRUE(platform::kernel::VerifierAudits());
    const auto unaudited = PlayTheProduct(false, 0, "without the audits");
    EXPECT_TRUE(platform::kernel::VerifierAudits()) << "the next test would run without them";
    ASSERT_EQ(unaudited.size(), audited.size());
    for (size_t port = 0; port < audited.size(); ++port)
        EXPECT_TRUE(unaudited[port] == audited[port]) << "output port " << port;
}

// The probe times isochronous completions and counts what is allocated inside them, pool
// blocks at DISPATCH_LEVEL and operator new apart; other completions and what happens outside
// a routine are left alone.
TEST(AudioPathProbeTest, CountsAllocationsInsideIsochronousCompletionsOnly) {
    auto machine = machine::Machine::Create();
    AudioPathProbe probe;
    probe.Measure(true);
    URB urb{};
    urb.UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
    urb.UrbIsochronousTransfer.NumberOfPackets = 16;
    IO_STACK_LOCATION isochronous{};
    isochronous.MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    isochronous.Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    isochronous.Parameters.Others.Argument1 = &urb;
    IO_STACK_LOCATION other = isochronous;
    other.Parameters.DeviceIoControl.IoControlCode = 0;
    // What the audio path must never do: a pool block at DISPATCH_LEVEL and a new.
    const auto allocate = [] {
        KIRQL irql;
        KeRaiseIrql(DISPATCH_LEVEL, &irql);
        ExFreePoolWithTag(ExAllocatePoolWithTag(NonPagedPoolNx, 64, 0x74736554), 0x74736554);
        KeLowerIrql(irql);
        delete new int(1);
    };

    probe.BeforeRoutine(nullptr, &other);
    allocate();
    probe.AfterRoutine(nullptr, &other);
    allocate();
    AudioPathFigures f = probe.Take();
    EXPECT_EQ(f.poolAllocations, 0u);
    EXPECT_EQ(f.heapAllocations, 0u);
    EXPECT_TRUE(f.outBursts.empty());

    probe.BeforeRoutine(nullptr, &isochronous);
    allocate();
    probe.AfterRoutine(nullptr, &isochronous);
    f = probe.Take();
    EXPECT_EQ(f.poolAllocations, 1u);
    EXPECT_GE(f.heapAllocations, 1u); // the new, and the pool stand-in's own block
    ASSERT_EQ(f.outBursts.size(), 1u);
    EXPECT_EQ(f.outBursts[0].packets, 16u);

    urb.UrbIsochronousTransfer.TransferFlags = USBD_TRANSFER_DIRECTION_IN;
    probe.BeforeRoutine(nullptr, &isochronous);
    probe.AfterRoutine(nullptr, &isochronous);
    f = probe.Take();
    EXPECT_EQ(f.inCompletions, 1u);
    EXPECT_TRUE(f.outBursts.empty());
    machine->Shutdown();
}

// The clock's own cost is the median gap of back-to-back reads (a read delayed by the machine
// does not count), and a span shorter than it counts as nothing rather than wrapping round.
TEST(AudioPathProbeTest, TakesTheClocksOwnCostOffEachSpan) {
    static std::uint64_t now;
    static int reads;
    now = 0;
    reads = 0;
    // Reads 400 ns apart, every fifth pair 50 us apart.
    const auto clock = []() -> std::uint64_t {
        const int read = reads++;
        now += (read % 2 == 1 && read % 10 == 9) ? 50000 : 400;
        return now;
    };
    EXPECT_EQ(MeasureClockReadCostNs(clock, 101), 400u);
    EXPECT_EQ(reads, 202);

    struct Case {
        std::uint64_t span, cost, net;
    };
    for (const Case& c :
         {Case{5000, 400, 4600}, Case{400, 400, 0}, Case{100, 400, 0}, Case{100, 0, 100}})
        EXPECT_EQ(NetOfClockReads(c.span, c.cost), c.net) << c.span << " less " << c.cost;

    AudioPathProbe probe;
    EXPECT_GT(probe.ClockReadCostNs(), 0u);
    EXPECT_LT(probe.ClockReadCostNs(), 1000000u);
}

} // namespace
} // namespace audio_bench
