// The audio path allocates nothing: the real driver streams with every stage at work (the
// product's configuration and the stress layout, KS streams and ASIO buffers on every
// channel, 1 ms and 16 ms transfers) while every isochronous completion is watched for pool
// blocks and operator new. The probe itself is shown to see what it must see.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bench/audio/audio_path_rig.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/pool.h"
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

} // namespace
} // namespace audio_bench
