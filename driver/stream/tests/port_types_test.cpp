// The port types on packet data: I2S capture in each mapping mode and I2S playback in the
// quadlet format, DSD both ways with the byte swap and the idle word, a virtual bus into its
// ASIO client, and the S/PDIF port that exchanges no data yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/core/status.h"
#include "driver/stream/port_types.h"
#include "machine/machine.h"
#include "zentor_device_records.h"

namespace {

class PortTypesTest : public testing::Test {
protected:
    void SetUp() override { machine_ = machine::Machine::Create(); }
    void TearDown() override { machine_->Shutdown(); }
    // Buffers for one millisecond of `frames` frames on both halves.
    template <class Port>
    Port* Allocated(Port* port, ULONG frames = 16) {
        EXPECT_NE(port, nullptr);
        EXPECT_EQ(port->AllocateBuffers(frames, {}), STATUS_SUCCESS);
        return port;
    }

    std::unique_ptr<machine::Machine> machine_;
};

struct MappingCase {
    ULONG mode;
    LONG left; // the sample the left half takes (first quadlet 0x11.., second 0x22..)
    LONG right;
};

// Mode 0 keeps the pair, 1 takes the first quadlet on both halves, 2 the second, 3 swaps; the
// byte above the 24-bit sample is discarded.
TEST_F(PortTypesTest, I2sCaptureFollowsTheMappingMode) {
    const MappingCase cases[] = {{0, 0x11111100, 0x22222200},
                                 {1, 0x11111100, 0x11111100},
                                 {2, 0x22222200, 0x22222200},
                                 {3, 0x22222200, 0x11111100}};
    for (const MappingCase& c : cases) {
        SCOPED_TRACE(c.mode);
        std::unique_ptr<I2sChannel> port(
            Allocated(new (kTagI2sChannel) I2sChannel(nullptr, 1, 2, true)));
        ASSERT_EQ(port->SetMappingMode(c.mode), STATUS_SUCCESS);
        ULONG mode = 9;
        EXPECT_EQ(port->GetMappingMode(&mode), STATUS_SUCCESS);
        EXPECT_EQ(mode, c.mode);
        LONG asioLeft[2] = {};
        LONG asioRight[2] = {};
        ASSERT_TRUE(port->Half(0).asio.Bind(asioLeft, 2));
        ASSERT_TRUE(port->Half(1).asio.Bind(asioRight, 2));
        // Two blocks of 6 quadlets; the pair sits at quadlets 2 and 3.
        const ULONG data[12] = {0, 0, 0x40111111, 0xFF222222, 0, 0,
                                0, 0, 0x40111111, 0xFF222222, 0, 0};
        port->Capture(data, 2, 6, KernelForms::Baseline());
        EXPECT_EQ(port->Half(0).mixerIn.Pop(), c.left);
        EXPECT_EQ(port->Half(1).mixerIn.Pop(), c.right);
        EXPECT_EQ(asioLeft[1], c.left);
        EXPECT_EQ(asioRight[1], c.right);
    }
    std::unique_ptr<I2sChannel> port(new (kTagI2sChannel) I2sChannel(nullptr, 0, 0, true));
    EXPECT_EQ(port->SetMappingMode(4), AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER));
}

// Playback writes the mixer output: the 24-bit sample with bit 30 set; an empty fifo plays
// silence (and counts its underflow).
TEST_F(PortTypesTest, I2sPlaybackWritesMarkedQuadlets) {
    std::unique_ptr<I2sChannel> port(
        Allocated(new (kTagI2sChannel) I2sChannel(nullptr, 0, 0, false)));
    port->Half(0).mixerOut.Push(LONG(0xFFFFFF00)); // -1 in the top 24 bits
    port->Half(1).mixerOut.Push(0x12345600);
    ULONG data[4] = {0xDEAD, 0xDEAD, 0xDEAD, 0xDEAD};
    port->Playback(data, 2, 2);
    EXPECT_EQ(data[0], 0x40FFFFFFu);
    EXPECT_EQ(data[1], 0x40123456u);
    EXPECT_EQ(data[2], 0x40000000u) << "silence";
    EXPECT_EQ(data[3], 0x40000000u);
    EXPECT_EQ(port->Half(0).mixerOut.Underflows(), 1u);
}

// DSD: both quadlets of the pair are the stream's next 64 bits, byte-swapped to and from the
// left half's ASIO binding; without one the output is the idle pattern. One ASIO client.
TEST_F(PortTypesTest, DsdMovesByteSwappedWordsAndIdlesWithoutAClient) {
    std::unique_ptr<DsdChannel> in(Allocated(new (kTagDsdChannel) DsdChannel(nullptr, 0, 0, true)));
    LONG captured[4] = {};
    ASSERT_TRUE(in->Half(0).asio.Bind(captured, 4));
    const ULONG data[4] = {0x11223344, 0x55667788, 0x99AABBCC, 0xDDEEFF00};
    in->Capture(data, 2, 2, KernelForms::Baseline());
    EXPECT_EQ(ULONG(captured[0]), 0x44332211u);
    EXPECT_EQ(ULONG(captured[1]), 0x88776655u);
    EXPECT_EQ(ULONG(captured[3]), 0x00FFEEDDu);
    EXPECT_EQ(in->OpenAsio(), STATUS_SUCCESS);
    EXPECT_EQ(in->OpenAsio(), AsNtStatus(ZENTOR_STATUS_IN_USE));

    std::unique_ptr<DsdChannel> out(
        Allocated(new (kTagDsdChannel) DsdChannel(nullptr, 0, 2, false)));
    ULONG packet[8] = {};
    out->Playback(packet, 2, 4);
    EXPECT_EQ(packet[2], DsdChannel::kIdleWord);
    EXPECT_EQ(packet[3], DsdChannel::kIdleWord);
    EXPECT_EQ(packet[7], DsdChannel::kIdleWord);
    LONG played[2] = {LONG(0x11223344), LONG(0x55667788)};
    ASSERT_TRUE(out->Half(0).asio.Bind(played, 2));
    out->Playback(packet, 2, 4);
    EXPECT_EQ(packet[2], 0x44332211u);
    EXPECT_EQ(packet[3], 0x88776655u);
    EXPECT_EQ(packet[6], 0x44332211u) << "the ring wraps";
    EXPECT_FALSE(out->MixerCapable());
}

// A virtual bus has no packet data: each millisecond its mixer output goes to its clients.
TEST_F(PortTypesTest, AVirtualBusDeliversItsMixerOutput) {
    std::unique_ptr<VirtualChannel> bus(
        Allocated(new (kTagVirtualChannel) VirtualChannel(nullptr, 1)));
    EXPECT_TRUE(bus->Virtual());
    EXPECT_FALSE(bus->Input());
    EXPECT_EQ(bus->Half(0).outputNode.address, NodeAddress(kNodeVirtualBus, 2));
    LONG left[3] = {};
    LONG right[3] = {};
    ASSERT_TRUE(bus->Half(0).asio.Bind(left, 3));
    ASSERT_TRUE(bus->Half(1).asio.Bind(right, 3));
    bus->Half(0).mixerOut.Push(0x100);
    bus->Half(0).mixerOut.Push(0x200);
    bus->Half(1).mixerOut.Push(0x300);
    bus->VirtualCapture(3);
    EXPECT_EQ(left[0], 0x100);
    EXPECT_EQ(left[1], 0x200);
    EXPECT_EQ(left[2], 0) << "an empty bus is silence";
    EXPECT_EQ(right[0], 0x300);
}

// The S/PDIF output frames the mixer's output in its pair of the block, keeping its place
// and nodes; a KS stream in the non-PCM format holds it only alone and then keeps ASIO and
// other formats out, its status taking effect at the next block start; while held, the
// port's playback does not reach the mixer.
TEST_F(PortTypesTest, SpdifOutputFramesAndIsHeldByOneNonPcmStream) {
    std::unique_ptr<SpdifOutChannel> out(
        Allocated(new (kTagSpdifOutChannel) SpdifOutChannel(nullptr, 0, 2)));
    EXPECT_EQ(out->Half(0).outputNode.address, NodeAddress(1, 0));
    ASSERT_EQ(out->SetSampleRate(48000), STATUS_SUCCESS);
    ZENTOR_SPDIF_OUT_STATUS status{};
    ASSERT_EQ(out->GetSpdifOutStatus(&status), STATUS_SUCCESS);
    EXPECT_EQ(status.Format, ZENTOR_SPDIF_FORMAT_NONE) << "not started";
    out->Start();
    out->Half(0).mixerOut.Push(0x12345600);
    ULONG packet[4] = {};
    out->Playback(packet, 1, 4);
    EXPECT_EQ(packet[0], 0u) << "another port's place";
    EXPECT_EQ(packet[2], SpdifFramer::WithParity(0x123456) | 0x30000000u) << "B";
    EXPECT_EQ(packet[3], 0u) << "W, silence (the empty fifo)";

    EXPECT_EQ(out->OpenAsio(), STATUS_SUCCESS);
    EXPECT_EQ(out->OpenKs(kKsSample16Stereo), AsNtStatus(ZENTOR_STATUS_IN_USE)) << "ASIO user";
    out->CloseAsio();
    EXPECT_EQ(out->OpenKs(kKsSample32), STATUS_SUCCESS);
    EXPECT_EQ(out->OpenKs(kKsSample16Stereo), AsNtStatus(ZENTOR_STATUS_IN_USE)) << "KS user";
    EXPECT_EQ(out->CloseKs(), 0u);
    EXPECT_FALSE(out->Exclusive());
    ASSERT_EQ(out->OpenKs(kKsSample16Stereo), STATUS_SUCCESS);
    EXPECT_TRUE(out->Exclusive());
    EXPECT_EQ(out->OpenAsio(), AsNtStatus(ZENTOR_STATUS_IN_USE));
    EXPECT_EQ(out->OpenKs(kKsSample32), AsNtStatus(ZENTOR_STATUS_IN_USE));
    EXPECT_EQ(out->OpenKs(kKsSample16Stereo), AsNtStatus(ZENTOR_STATUS_IN_USE));
    out->GetSpdifOutStatus(&status);
    EXPECT_EQ(status.Format, ZENTOR_SPDIF_FORMAT_PCM) << "until the next block start";
    // Data blocks of 4 quadlets, the port's pair at 2 and 3, as in the packet above.
    ULONG block[4 * 192] = {};
    out->Playback(block, 192, 4); // the block's last 191 frames (muted), then the next start
    out->GetSpdifOutStatus(&status);
    EXPECT_EQ(status.Format, ZENTOR_SPDIF_FORMAT_NON_PCM);
    EXPECT_EQ(status.State, 3u);

    LONG ring[2] = {0x100000, 0x200000};
    ASSERT_TRUE(out->Half(0).asio.Bind(ring, 2));
    out->ResetMillisecond();
    out->Gather(2);
    EXPECT_EQ(out->Half(0).mixerIn.Pop(), 0);
    EXPECT_EQ(out->Half(0).mixerIn.Pop(), 0);
    EXPECT_EQ(out->CloseKs(), 0u);
    EXPECT_FALSE(out->Exclusive());
    EXPECT_EQ(out->OpenAsio(), STATUS_SUCCESS);
}

// A packet of `frames` blocks of 3 quadlets for a phono input at data-block offset 1, the
// signal's frames from `*frame` on; the packet also goes through `reference` packet by packet,
// its output frames appended to `want` (left, right).
std::vector<ULONG> PhonoPacket(ULONG frames, ULONG* frame, PhonoFilter& reference,
                               std::vector<LONG> (&want)[2]) {
    const auto sample = [](ULONG n, ULONG side) {
        return static_cast<ULONG>(((n * 7919 + side * 104729) & 0x3FFFF) - 0x20000) & 0xFFFFFF;
    };
    std::vector<ULONG> data(3 * frames);
    for (ULONG b = 0; b < frames; ++b, ++*frame) {
        data[3 * b + 1] = sample(*frame, 0) | 0x40000000;
        data[3 * b + 2] = sample(*frame, 1) | 0x40000000;
        reference.Push(static_cast<LONG>(sample(*frame, 0) << 8),
                       static_cast<LONG>(sample(*frame, 1) << 8));
    }
    reference.Run();
    for (ULONG b = 0; b < frames; ++b) {
        LONG l;
        LONG r;
        reference.Pop(&l, &r);
        want[0].push_back(l);
        want[1].push_back(r);
    }
    return data;
}

// The phono-capable input: with its equaliser on, each packet's pairs pass the filter in their
// own order (the mapping mode does not apply) and n frames come out for n in, whatever the
// packet sizes; switched off, it captures as an I2S input with its mapping mode again; a
// start begins the filter from silence.
TEST_F(PortTypesTest, PhonoInputFiltersWhenOnAndMapsWhenOff) {
    std::unique_ptr<PhonoI2sChannel> port(
        Allocated(new (kTagPhonoChannel) PhonoI2sChannel(nullptr, 0, 1), 16));
    EXPECT_TRUE(port->IsPhonoCapable());
    ASSERT_EQ(port->SetSampleRate(96000), STATUS_SUCCESS);
    ASSERT_EQ(port->SetMappingMode(3), STATUS_SUCCESS); // swaps the pair while the filter is off
    port->SetPhonoEnabled(true);
    EXPECT_TRUE(port->PhonoEnabled());
    auto reference = std::make_unique<PhonoFilter>();
    reference->SetRate(96000, 13);
    ULONG n = 0; // frame counter of the signal
    for (ULONG packet : {13u, 1u, 7u, 12u, 3u, 13u, 11u}) {
        std::vector<LONG> want[2];
        const std::vector<ULONG> data = PhonoPacket(packet, &n, *reference, want);
        port->ResetMillisecond();
        port->Capture(data.data(), packet, 3, KernelForms::Baseline());
        for (ULONG b = 0; b < packet; ++b) {
            ASSERT_EQ(port->Half(0).mixerIn.Pop(), want[0][b]) << "frame " << b;
            ASSERT_EQ(port->Half(1).mixerIn.Pop(), want[1][b]) << "frame " << b;
        }
        EXPECT_EQ(port->Half(0).mixerIn.Fill(), packet);
    }
    EXPECT_EQ(port->Filter().Underflows(), 0u);
    EXPECT_EQ(port->Filter().Overflows(), 0u);

    // A start: the next packet is the leading frame of silence and then the filter of silence.
    port->Start();
    port->ResetMillisecond();
    const std::vector<ULONG> quiet(3 * 4, 0x40000000);
    port->Capture(quiet.data(), 4, 3, KernelForms::Baseline());
    for (ULONG b = 0; b < 4; ++b)
        EXPECT_EQ(port->Half(0).mixerIn.Pop(), 0) << b;

    port->SetPhonoEnabled(false);
    port->ResetMillisecond();
    const ULONG pair[3] = {0, 0x40111111, 0x40222222};
    port->Capture(pair, 1, 3, KernelForms::Baseline());
    EXPECT_EQ(port->Half(0).mixerIn.Pop(), 0x22222200) << "mapped again: mode 3 swaps";
    EXPECT_EQ(port->Half(1).mixerIn.Pop(), 0x11111100);
}

// A millisecond of the phono input held for its clients: when every client is held (ASIO rings
// apart, as here no KS stream) the packets are filtered once at the release, and nothing
// reaches the rings before it; when the rings are not apart they take each packet's filtered
// samples as it comes. Either way the fifos and the rings end with the samples the packet by
// packet capture gives, also where the fifos lack room for the millisecond's last packets.
TEST_F(PortTypesTest, PhonoInputHeldForAMillisecondGivesThePacketsSamples) {
    struct Case {
        bool ringsApart;
        ULONG fifoRoom;
        std::vector<ULONG> packets;
    };
    const Case cases[] = {
        {true, 104, {13, 13, 13, 12, 13, 13, 13, 13}},
        {false, 104, {13, 13, 13, 12, 13, 13}},
        {true, 104, {1, 13, 7}},
        {true, 40, {13, 13, 13, 13, 13}},
        {false, 40, {13, 13, 13, 13, 13}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "apart " << c.ringsApart << ", room " << c.fifoRoom);
        std::unique_ptr<PhonoI2sChannel> port(
            Allocated(new (kTagPhonoChannel) PhonoI2sChannel(nullptr, 0, 1), c.fifoRoom));
        ASSERT_EQ(port->SetSampleRate(96000), STATUS_SUCCESS);
        port->SetPhonoEnabled(true);
        std::vector<LONG> ring[2] = {std::vector<LONG>(500, 7), std::vector<LONG>(500, 7)};
        ASSERT_TRUE(port->Half(0).asio.Bind(ring[0].data(), 500));
        ASSERT_TRUE(port->Half(1).asio.Bind(ring[1].data(), 500));
        auto reference = std::make_unique<PhonoFilter>();
        reference->SetRate(96000, 13);
        std::vector<LONG> want[2];
        ULONG n = 0;
        for (int ms = 0; ms < 3; ++ms) {
            port->ResetMillisecond();
            port->HoldCapture(c.ringsApart);
            const size_t before = want[0].size();
            for (ULONG packet : c.packets) {
                const std::vector<ULONG> data = PhonoPacket(packet, &n, *reference, want);
                port->Capture(data.data(), packet, 3, KernelForms::Baseline());
                // Where the rings are not held (or the fifos lack room to hold the packet
                // in), they have the packet now.
                const bool held = c.ringsApart && want[0].size() - before <= c.fifoRoom;
                const size_t seen = held ? before : want[0].size();
                for (ULONG side = 0; side < 2; ++side)
                    for (size_t i = 0; i < seen; ++i)
                        ASSERT_EQ(ring[side][i], want[side][i]) << "ms " << ms << " sample " << i;
                ASSERT_EQ(ring[0][seen], 7) << "ms " << ms << ": a sample came early";
            }
            port->ReleaseCapture(KernelForms::Baseline());
            for (ULONG side = 0; side < 2; ++side) {
                for (size_t i = 0; i < want[side].size(); ++i)
                    ASSERT_EQ(ring[side][i], want[side][i]) << "ms " << ms << " sample " << i;
                SampleFifo& fifo = port->Half(side).mixerIn;
                ASSERT_EQ(fifo.Fill(), std::min<size_t>(want[side].size() - before, c.fifoRoom));
                for (ULONG i = 0; i < fifo.Fill(); ++i)
                    ASSERT_EQ(fifo.Data()[i], want[side][before + i]) << "ms " << ms;
            }
        }
        EXPECT_EQ(port->Filter().Underflows(), 0u);
        EXPECT_EQ(port->Filter().Overflows(), 0u);
    }
}

// One KS buffer large enough for the test, never handed back.
class OneKsBuffer : public KsBufferQueue {
public:
    bool NextBuffer(UCHAR** data, ULONG* bytes) override {
        if (given_)
            return false;
        given_ = true;
        *data = bytes_.data();
        *bytes = ULONG(bytes_.size());
        return true;
    }
    void BufferDone() override {}
    LONG Word(size_t i) const {
        LONG w;
        std::memcpy(&w, bytes_.data() + 4 * i, 4);
        return w;
    }

private:
    std::vector<UCHAR> bytes_ = std::vector<UCHAR>(16 * 1024);
    bool given_ = false;
};

// The phono input held for a millisecond with a KS stream: a stream of its one pair takes the
// millisecond at the release; a stream over both pairs of a sound device the port is attached
// to twice takes each packet's filtered samples as it comes. Either way the stream ends with
// the samples of the packet by packet capture.
TEST_F(PortTypesTest, PhonoInputHeldWithAKsStreamGivesThePacketsSamples) {
    struct Case {
        ULONG channels; // 2: one pair; 4: both pairs, the port on each
        bool held;
    };
    for (const Case& c : {Case{2, true}, Case{4, false}}) {
        SCOPED_TRACE(c.channels);
        std::unique_ptr<PhonoI2sChannel> port(
            Allocated(new (kTagPhonoChannel) PhonoI2sChannel(nullptr, 0, 1), 104));
        ASSERT_EQ(port->SetSampleRate(96000), STATUS_SUCCESS);
        port->SetPhonoEnabled(true);
        OneKsBuffer buffer;
        KsStreamLink link;
        const ULONG map[4] = {0, 1, 2, 3};
        ASSERT_EQ(link.Init(kKsSample32, c.channels, map, c.channels, 13, &buffer), STATUS_SUCCESS);
        SoundDeviceStreams device = {{&link}, 1};
        ASSERT_TRUE(port->AttachKs(&device, 0));
        if (c.channels == 4) {
            ASSERT_TRUE(port->AttachKs(&device, 2));
        }
        auto reference = std::make_unique<PhonoFilter>();
        reference->SetRate(96000, 13);
        std::vector<LONG> want[2];
        ULONG n = 0;
        const ULONG frameBytes = 4 * c.channels;
        for (int ms = 0; ms < 3; ++ms) {
            port->ResetMillisecond();
            port->HoldCapture(true);
            const size_t before = want[0].size();
            for (ULONG packet : {13u, 12u, 13u, 1u, 13u, 13u, 12u, 13u}) {
                const std::vector<ULONG> data = PhonoPacket(packet, &n, *reference, want);
                port->Capture(data.data(), packet, 3, KernelForms::Baseline());
                const size_t seen = c.held ? before : want[0].size();
                ASSERT_EQ(link.BufferBytesUsed(), frameBytes * seen) << "ms " << ms;
            }
            port->ReleaseCapture(KernelForms::Baseline());
            ASSERT_EQ(link.BufferBytesUsed(), frameBytes * want[0].size()) << "ms " << ms;
        }
        for (size_t f = 0; f < want[0].size(); ++f)
            for (ULONG word = 0; word < c.channels; ++word)
                ASSERT_EQ(buffer.Word(f * c.channels + word), want[word % 2][f]) << f;
        port->ClearKs();
        link.Free();
    }
}

} // namespace
