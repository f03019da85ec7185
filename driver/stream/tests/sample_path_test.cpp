// Sample buffers, the 24-bit saturating sum and the channel base's sample paths: KS sample
// formats with channel maps, ASIO fan-out and summing, gathering, and the buffers each kind
// of channel gets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/core/status.h"
#include "driver/dsp/saturating_sum.h"
#include "driver/stream/hw_port.h"
#include "driver/stream/iso_out_stream.h"
#include "machine/machine.h"
#include "platform/kernel/faults.h"

namespace {

struct SumCase {
    LONG a;
    LONG b;
    LONG sum;
};

TEST(SaturatingSum24, ClampsAtBothEnds) {
    const SumCase cases[] = {
        {0x7FFFFF00, 0x00000100, 0x7FFFFF00},
        {0x40000000, 0x40000000, 0x7FFFFF00},
        {LONG(0x80000000), LONG(0xFFFFFF00), LONG(0x80000000)},
        {0x00000100, LONG(0xFFFFFF00), 0},
        {0x12345600, 0x00000100, 0x12345700},
        {0x000000FF, 0x000000FF, 0}, // below the 24 bits: dropped
    };
    for (const SumCase& c : cases)
        EXPECT_EQ(SaturatingSum24(c.a, c.b), c.sum) << std::hex << c.a << " + " << c.b;
}

// The pool belongs to a machine's kernel.
class SamplePathTest : public testing::Test {
protected:
    void SetUp() override { machine_ = machine::Machine::Create(); }
    void TearDown() override {
        platform::kernel::DisarmAllFaults();
        machine_->Shutdown();
    }
    ULONG Blocks(ULONG tag) { return machine_->Kernel().Pool().UsageOf(tag).blocks; }

    std::unique_ptr<machine::Machine> machine_;
};

TEST_F(SamplePathTest, FifoCountsWhatDoesNotFit) {
    SampleFifo fifo;
    ASSERT_EQ(fifo.Allocate(3), STATUS_SUCCESS);
    for (LONG s : {1, 2, 3, 4})
        fifo.Push(s << 8);
    EXPECT_EQ(fifo.Fill(), 3u);
    EXPECT_EQ(fifo.Overflows(), 1u) << "the fourth is dropped";
    EXPECT_EQ(fifo.Pop(), 1 << 8);
    EXPECT_EQ(fifo.Pop(), 2 << 8);
    EXPECT_EQ(fifo.Pop(), 3 << 8);
    EXPECT_EQ(fifo.Pop(), 0) << "empty reads silence";
    EXPECT_EQ(fifo.Underflows(), 1u);
    fifo.Reset();
    EXPECT_EQ(fifo.Fill(), 0u);
    fifo.Advance(5);
    EXPECT_EQ(fifo.Fill(), 3u);
    EXPECT_EQ(fifo.Overflows(), 3u);
    EXPECT_EQ(Blocks(kTagSampleBuffer), 1u);
    fifo.Free();
    EXPECT_EQ(Blocks(kTagSampleBuffer), 0u);

    SampleBuffer buffer;
    EXPECT_EQ(buffer.Allocate(0x40000000), AsNtStatus(ZENTOR_STATUS_NO_MEMORY)) << "too large";
    platform::kernel::ScopedFault out({platform::kernel::FaultSite::PoolAllocation, "SMPB"});
    EXPECT_EQ(buffer.Allocate(8), AsNtStatus(ZENTOR_STATUS_NO_MEMORY));
    EXPECT_TRUE(buffer.Empty());
}

// The buffers each kind of channel gets, and its mixer node addresses.
struct PortKindCase {
    const char* name;
    ULONG type;
    bool input;
    bool isVirtual;
    bool mixerIn;
    bool mixerOut;
    ULONG inputNode; // of the right half of port 3
    ULONG outputNode;
};
void PrintTo(const PortKindCase& c, std::ostream* os) {
    *os << c.name;
}
class PortKinds : public SamplePathTest, public testing::WithParamInterface<PortKindCase> {};

TEST_P(PortKinds, GetTheirBuffersAndNodes) {
    const PortKindCase& c = GetParam();
    HwPort* port = new (kTagObject) HwPort(nullptr, c.type, 3, 6, c.input, true, c.isVirtual);
    ASSERT_EQ(port->AllocateBuffers(56, {.preMixHook = true, .postMixHook = true}), STATUS_SUCCESS);
    PortChannel& right = port->Half(1);
    EXPECT_EQ(right.channelNumber, 7u);
    EXPECT_EQ(!right.mixerIn.Empty(), c.mixerIn);
    EXPECT_EQ(!right.preMixHook.Empty(), c.mixerIn);
    EXPECT_EQ(!right.mixerOut.Empty(), c.mixerOut);
    EXPECT_EQ(!right.postMixHook.Empty(), c.mixerOut);
    EXPECT_EQ(right.inputNode.address, c.inputNode);
    EXPECT_EQ(right.outputNode.address, c.outputNode);
    EXPECT_EQ(port->SetMappingMode(1), AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED));
    // A failure on the right half leaves neither half with buffers.
    platform::kernel::ScopedFault out(
        {platform::kernel::FaultSite::PoolAllocation, "SMPB", c.mixerIn && c.mixerOut ? 5u : 2u});
    EXPECT_EQ(port->AllocateBuffers(56, {.preMixHook = true, .postMixHook = true}),
              AsNtStatus(ZENTOR_STATUS_NO_MEMORY));
    EXPECT_TRUE(port->Half(0).mixerIn.Empty() && port->Half(0).mixerOut.Empty());
    EXPECT_TRUE(right.mixerIn.Empty() && right.mixerOut.Empty());
    delete port;
    EXPECT_EQ(Blocks(kTagSampleBuffer), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PortKinds,
    testing::Values(
        PortKindCase{"I2sInput", kPortTypeI2s, true, false, true, false, 0x700, 0x702},
        PortKindCase{"I2sOutput", kPortTypeI2s, false, false, true, true, 0x702, 0x700},
        PortKindCase{"SpdifInput", kPortTypeSpdif, true, false, true, false, 0x701, 0x702},
        PortKindCase{"SpdifOutput", kPortTypeSpdif, false, false, true, true, 0x703, 0x701},
        PortKindCase{"VirtualBus", kPortTypeVirtual, false, true, false, true, 0x706, 0x705},
        PortKindCase{"Dsd", kPortTypeDsd, true, false, true, false, 0x706, 0x702}),
    [](const auto& info) { return std::string(info.param.name); });

// A KS driver's buffers for one stream: fixed-size buffers handed out while any are left.
class KsBuffers : public KsBufferQueue {
public:
    KsBuffers(ULONG count, ULONG bytes) : data_(count, std::vector<UCHAR>(bytes, 0xEE)) {}
    bool NextBuffer(UCHAR** data, ULONG* bytes) override {
        if (next_ >= data_.size())
            return false;
        *data = data_[next_].data();
        *bytes = ULONG(data_[next_].size());
        return true;
    }
    void BufferDone() override { ++next_; }
    std::vector<std::vector<UCHAR>> data_;
    size_t next_ = 0;
};

struct KsFormatCase {
    const char* name;
    KsSampleFormat format;
    ULONG positions;
    std::vector<ULONG> map;    // for the sound device's 4 channels
    std::vector<UCHAR> frame0; // the first KS frame captured
};
void PrintTo(const KsFormatCase& c, std::ostream* os) {
    *os << c.name;
}
class KsFormats : public SamplePathTest, public testing::WithParamInterface<KsFormatCase> {};

// Two ports of a sound device (pairs 0 and 1) capture one packet of two frames into a KS
// stream; the frames reach the KS buffers in the stream's format and channel order, and
// the same bytes play back as the same samples.
TEST_P(KsFormats, CaptureAndPlayInTheStreamsLayout) {
    const KsFormatCase& c = GetParam();
    KsBuffers capture(4, 64);
    KsStreamLink link;
    ASSERT_EQ(link.Init(c.format, 4, c.map.data(), c.positions, 8, &capture), STATUS_SUCCESS);
    SoundDeviceStreams device{{&link}, 1};
    HwPort* a = new (kTagObject) HwPort(nullptr, kPortTypeI2s, 0, 0, true, true, false);
    HwPort* b = new (kTagObject) HwPort(nullptr, kPortTypeI2s, 1, 2, true, true, false);
    ASSERT_EQ(a->AllocateBuffers(16, {}), STATUS_SUCCESS);
    ASSERT_EQ(b->AllocateBuffers(16, {}), STATUS_SUCCESS);
    ASSERT_TRUE(a->AttachKs(&device, 0));
    ASSERT_TRUE(b->AttachKs(&device, 2));
    const LONG samples[2][4] = {{0x11223300, LONG(0xFFFFFF00), 0x44556600, 0x7FFFFF00},
                                {0x01020300, 0x04050600, 0x07080900, 0x0A0B0C00}};
    for (ULONG f = 0; f < 2; ++f) {
        a->CaptureFrame(samples[f][0], samples[f][1], 2);
        b->CaptureFrame(samples[f][2], samples[f][3], 2);
    }
    ASSERT_EQ(link.FrameBytes(), c.frame0.size());
    EXPECT_EQ(
        std::vector<UCHAR>(capture.data_[0].begin(), capture.data_[0].begin() + c.frame0.size()),
        c.frame0);
    EXPECT_EQ(a->Half(0).mixerIn.Pop(), samples[0][0]) << "the mixer gets it too";

    // Playback from the same bytes.
    KsBuffers play(1, 2 * link.FrameBytes());
    std::memcpy(play.data_[0].data(), capture.data_[0].data(), 2 * link.FrameBytes());
    KsStreamLink back;
    ASSERT_EQ(back.Init(c.format, 4, c.map.data(), c.positions, 8, &play), STATUS_SUCCESS);
    for (ULONG ch = 0; ch < 4; ch += 2) {
        LONG l = 0;
        LONG r = 0;
        back.PlaybackPair(ch, 2, &l, &r);
        const ULONG keep = c.format == kKsSample32         ? 0xFFFFFFFF
                           : c.format == kKsSample24Packed ? 0xFFFFFF00
                                                           : 0xFFFF0000;
        EXPECT_EQ(ULONG(l), c.map[ch] == KsStreamLink::kNoPosition ? 0 : samples[0][ch] & keep);
        EXPECT_EQ(ULONG(r),
                  c.map[ch + 1] == KsStreamLink::kNoPosition ? 0 : samples[0][ch + 1] & keep);
    }
    EXPECT_EQ(back.BuffersProcessed(), 1u) << "the emptied buffer went back";
    delete a;
    delete b;
}

constexpr ULONG kNone = KsStreamLink::kNoPosition;

INSTANTIATE_TEST_SUITE_P(
    Table, KsFormats,
    testing::Values(KsFormatCase{"Int32",
                                 kKsSample32,
                                 4,
                                 {0, 1, 2, 3},
                                 {0x00, 0x33, 0x22, 0x11, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x66, 0x55,
                                  0x44, 0x00, 0xFF, 0xFF, 0x7F}},
                    KsFormatCase{"Int16",
                                 kKsSample16,
                                 4,
                                 {0, 1, 2, 3},
                                 {0x22, 0x11, 0xFF, 0xFF, 0x55, 0x44, 0xFF, 0x7F}},
                    // Bits 8-31, low byte first.
                    KsFormatCase{
                        "Packed24",
                        kKsSample24Packed,
                        4,
                        {0, 1, 2, 3},
                        {0x33, 0x22, 0x11, 0xFF, 0xFF, 0xFF, 0x66, 0x55, 0x44, 0xFF, 0xFF, 0x7F}},
                    // The stream carries channels 3 and 0 of the sound device, in that order.
                    KsFormatCase{"MappedStereo16",
                                 kKsSample16Stereo,
                                 2,
                                 {1, kNone, kNone, 0},
                                 {0xFF, 0x7F, 0x22, 0x11}}),
    [](const auto& info) { return std::string(info.param.name); });

// Gathering sums every ASIO binding and every KS stream of a pair with saturation.
TEST_F(SamplePathTest, GatherSumsAsioAndKsPlaybackWithSaturation) {
    HwPort* port = new (kTagObject) HwPort(nullptr, kPortTypeI2s, 0, 0, false, true, false);
    ASSERT_EQ(port->AllocateBuffers(8, {}), STATUS_SUCCESS);
    LONG ring1[2] = {0x7FFFFF00, 0x00000100};
    LONG ring2[3] = {0x00000100, 0x00000200, 0x00000300};
    ASSERT_TRUE(port->Half(0).asio.Bind(ring1, 2));
    ASSERT_TRUE(port->Half(0).asio.Bind(ring2, 3));
    const ULONG map[2] = {0, 1};
    KsBuffers one(1, 8);
    KsBuffers two(1, 8);
    const LONG ks1[2] = {0x00000100, LONG(0x80000000)};
    const LONG ks2[2] = {0x00000200, LONG(0x80000000)};
    std::memcpy(one.data_[0].data(), ks1, 8);
    std::memcpy(two.data_[0].data(), ks2, 8);
    KsStreamLink a;
    KsStreamLink b;
    ASSERT_EQ(a.Init(kKsSample32, 2, map, 2, 4, &one), STATUS_SUCCESS);
    ASSERT_EQ(b.Init(kKsSample32, 2, map, 2, 4, &two), STATUS_SUCCESS);
    SoundDeviceStreams device{{&a, &b}, 2};
    ASSERT_TRUE(port->AttachKs(&device, 0));
    port->Gather(1);
    EXPECT_EQ(port->Half(0).mixerIn.Pop(), 0x7FFFFF00) << "0x7FFFFF00 + 0x100 + ... saturates";
    EXPECT_EQ(port->Half(1).mixerIn.Pop(), LONG(0x80000000));
    // The next frame: both rings advanced (ring 1 wrapped back next time), the KS streams
    // have no buffer left and add silence.
    port->Gather(1);
    EXPECT_EQ(port->Half(0).mixerIn.Pop(), 0x00000100 + 0x00000200);
    EXPECT_GE(a.BufferMisses(), 1u);
    port->Gather(1);
    EXPECT_EQ(port->Half(0).mixerIn.Pop(), 0x7FFFFF00) << "ring 1 wrapped, saturates again";
    // Capture writes to every binding.
    LONG in1[2] = {};
    LONG in2[1] = {};
    HwPort* input = new (kTagObject) HwPort(nullptr, kPortTypeI2s, 0, 0, true, true, false);
    ASSERT_EQ(input->AllocateBuffers(8, {}), STATUS_SUCCESS);
    ASSERT_TRUE(input->Half(1).asio.Bind(in1, 2));
    ASSERT_TRUE(input->Half(1).asio.Bind(in2, 1));
    for (LONG s : {0x100, 0x200, 0x300})
        input->CaptureFrame(0, s, 1);
    EXPECT_EQ(in1[0], 0x300) << "wrapped";
    EXPECT_EQ(in1[1], 0x200);
    EXPECT_EQ(in2[0], 0x300);
    delete port;
    delete input;
}

// A client whose two rings overlap (the right one a sample further) sees what writing frame
// by frame leaves there: each frame's left sample, then its right one.
TEST_F(SamplePathTest, OverlappingAsioRingsTakeTheFramesInOrder) {
    HwPort* input = new (kTagObject) HwPort(nullptr, kPortTypeI2s, 0, 0, true, true, false);
    ASSERT_EQ(input->AllocateBuffers(8, {}), STATUS_SUCCESS);
    LONG memory[4] = {};
    ASSERT_TRUE(input->Half(0).asio.Bind(memory, 3));
    ASSERT_TRUE(input->Half(1).asio.Bind(memory + 1, 3));
    const LONG left[3] = {0x100, 0x200, 0x300};
    const LONG right[3] = {0x1100, 0x1200, 0x1300};
    input->CaptureFrames(left, right, 3, 3);
    EXPECT_EQ(memory[0], 0x100);
    EXPECT_EQ(memory[1], 0x200);
    EXPECT_EQ(memory[2], 0x300);
    EXPECT_EQ(memory[3], 0x1300);
    delete input;
}

// A stream's port list holds every port a direction can have: 16 I2S ports and the S/PDIF
// port; a pair outside the data block is refused.
TEST_F(SamplePathTest, AStreamTakesEveryPortOfADirection) {
    IsoLayout layout{};
    ASSERT_EQ(IsoOutLayout(16, 1, 6, &layout), STATUS_SUCCESS);
    EXPECT_EQ(layout.blockQuadlets, 34u);
    IsoOutStream stream;
    const ZENTOR_RATE_ENTRY* rate = ZentorFindRate(44100);
    stream.Configure(rate, layout, false);
    std::vector<HwPort*> ports;
    for (ULONG i = 0; i < 17; ++i)
        ports.push_back(new (kTagObject) HwPort(nullptr, i < 16 ? kPortTypeI2s : kPortTypeSpdif, i,
                                                2 * i, false, true, false));
    EXPECT_EQ(stream.LinkPorts(ports.data(), 17, nullptr, 0), STATUS_SUCCESS);
    EXPECT_EQ(stream.HwPortCount(), 17u);
    EXPECT_EQ(stream.HwPortAt(16), ports[16]) << "the last port is not left out";
    HwPort* outside = new (kTagObject) HwPort(nullptr, kPortTypeI2s, 17, 33, false, true, false);
    EXPECT_EQ(stream.LinkPorts(&outside, 1, nullptr, 0), STATUS_INVALID_PARAMETER);
    ports.push_back(outside);
    EXPECT_EQ(stream.LinkPorts(ports.data(), 18, nullptr, 0), STATUS_INVALID_PARAMETER);
    for (HwPort* p : ports)
        delete p;
}

// Packets never exceed 256 quadlets: a layout that would is refused; at 96 kHz eight I2S
// inputs and an S/PDIF input take the compact layout.
TEST(IsoLayouts, FitTheirPackets) {
    IsoLayout layout{};
    EXPECT_EQ(IsoInLayout(8, 1, true, 13, &layout), STATUS_SUCCESS);
    EXPECT_EQ(layout.blockQuadlets, 18u);
    EXPECT_EQ(layout.maxPacketQuadlets, 235u);
    EXPECT_EQ(IsoInLayout(8, 1, false, 12, &layout), STATUS_SUCCESS);
    EXPECT_EQ(layout.blockQuadlets, 20u);
    EXPECT_EQ(layout.maxPacketQuadlets, 241u);
    EXPECT_EQ(IsoInLayout(8, 1, false, 13, &layout), STATUS_INVALID_PARAMETER) << "261 quadlets";
    EXPECT_EQ(IsoOutLayout(16, 1, 50, &layout), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(IsoOutLayout(0xFFFFFFFF, 0, 50, &layout), STATUS_INVALID_PARAMETER);
}

} // namespace
