// The framer's quadlets decoded by the emulated interface's own receiver (written from the
// consumer format, not from the framer): preambles, parity, the 192-frame block, the channel
// status with its sampling-frequency and word-length codes at every rate; a staged status
// taking effect at the next block start with the output muted until then.
#include "driver/dsp/spdif_framer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "peers/quintara/spdif_receiver.h"
#include "peers/quintara/spdif_subframe.h"

namespace {

using peers::quintara::FromQuadlet;
using peers::quintara::MemoryCapture;
using peers::quintara::ParseConsumerStatus;
using peers::quintara::SpdifReceiver;

// A ramp in the internal format (audio in the top 24 bits), different on each side.
LONG Sample(ULONG n, ULONG side) {
    return static_cast<LONG>(((n * 0x1357 + side * 0x2468ACu) & 0xFFFFFF) << 8);
}

struct Listener {
    SpdifReceiver rx;
    std::shared_ptr<MemoryCapture> pcm = std::make_shared<MemoryCapture>();
    Listener() { rx.SetPcmSink(pcm); }
    void Push(SpdifFramer& framer, LONG left, LONG right) {
        ULONG q[2];
        framer.Frame(left, right, q);
        rx.PushSubframe(FromQuadlet(q[0]));
        rx.PushSubframe(FromQuadlet(q[1]));
    }
    ULONG Errors() const {
        const auto& s = rx.Stats();
        return s.parityErrors + s.preambleErrors + s.biphaseErrors + s.blockStartErrors +
               s.orderErrors;
    }
};

class FramerRates : public testing::TestWithParam<ULONG> {};

TEST_P(FramerRates, AReceiverDecodesAudioAndChannelStatus) {
    const ULONG rate = GetParam();
    SpdifFramer framer;
    framer.SetRate(rate);
    framer.Start(SpdifFramer::kPcm);
    Listener l;
    constexpr ULONG kFrames = 192 * 4 + 31;
    for (ULONG n = 0; n < kFrames; ++n)
        l.Push(framer, Sample(n, 0), Sample(n, 1));
    EXPECT_EQ(l.Errors(), 0u);
    EXPECT_EQ(l.rx.Stats().blocks, 4u);
    EXPECT_EQ(l.rx.Stats().validityFrames, 0u);
    EXPECT_TRUE(l.rx.Locked());
    ASSERT_EQ(l.pcm->Frames(), kFrames);
    for (ULONG n = 0; n < kFrames; ++n) {
        ASSERT_EQ(l.pcm->Left(n), Sample(n, 0) >> 8) << n;
        ASSERT_EQ(l.pcm->Right(n), Sample(n, 1) >> 8) << n;
    }
    for (unsigned side = 0; side < 2; ++side) {
        const auto block = l.rx.ChannelStatus(side);
        ASSERT_TRUE(block);
        const auto status = ParseConsumerStatus(*block);
        ASSERT_TRUE(status) << "consumer format";
        EXPECT_EQ(status->sampleRate, rate == 22050 ? 0u : rate) << "22.05 kHz: not indicated";
        EXPECT_EQ(status->wordLength, 24);
        EXPECT_EQ(status->channel, side + 1);
        EXPECT_TRUE(status->copyPermitted);
        EXPECT_FALSE(status->nonAudio);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryRate, FramerRates,
                         testing::Values(32000u, 44100u, 48000u, 88200u, 96000u, 176400u, 192000u,
                                         22050u),
                         [](const testing::TestParamInfo<ULONG>& info) {
                             return std::to_string(info.param);
                         });

// The quadlets of a 48 kHz block's first two frames, bit for bit: B with status bit 0 clear
// (consumer), silence in frame 1 as M with its parity and status bits; frames 24-27 carry
// the 48 kHz code 0, 1, 0, 0.
TEST(SpdifFramer, QuadletsOfABlockStart) {
    SpdifFramer framer;
    framer.SetRate(48000);
    framer.Start(SpdifFramer::kPcm);
    std::vector<ULONG> left;
    std::vector<ULONG> right;
    for (ULONG n = 0; n < 192; ++n) {
        ULONG q[2];
        framer.Frame(0, 0, q);
        left.push_back(q[0]);
        right.push_back(q[1]);
    }
    EXPECT_EQ(left[0], 0x30000000u) << "B, no status bit, even";
    EXPECT_EQ(left[1], 0x10000000u) << "M, silence";
    EXPECT_EQ(left[2], 0x1C000000u) << "copying permitted: C and P";
    EXPECT_EQ(right[0], 0x00000000u) << "W";
    for (ULONG k = 24; k < 28; ++k)
        EXPECT_EQ(left[k] >> 26 & 1, k == 25 ? 1u : 0u) << "frame " << k;
    EXPECT_EQ(left[20] >> 26 & 1, 1u) << "left is channel 1";
    EXPECT_EQ(right[21] >> 26 & 1, 1u) << "right is channel 2";
    EXPECT_EQ(SpdifFramer::WithParity(0x00000001), 0x08000001u);
    EXPECT_EQ(SpdifFramer::WithParity(0x0C000001), 0x04000001u) << "bit 27 recomputed";
}

// A staged non-PCM status: the rest of the running block is muted, the next block carries it
// (non-audio, 48 kHz code, V set on both subframes) with the audio again.
TEST(SpdifFramer, AStagedStatusTakesEffectAtTheNextBlockStart) {
    SpdifFramer framer;
    framer.SetRate(96000);
    framer.Start(SpdifFramer::kPcm);
    Listener l;
    ULONG n = 0;
    for (; n < 192 + 50; ++n)
        l.Push(framer, Sample(n, 0), Sample(n, 1));
    framer.Stage(SpdifFramer::kNonPcm);
    EXPECT_TRUE(framer.LoadPending());
    EXPECT_EQ(framer.Current(), SpdifFramer::kPcm);
    for (; n < 192 * 4; ++n)
        l.Push(framer, Sample(n, 0), Sample(n, 1));
    EXPECT_FALSE(framer.LoadPending());
    EXPECT_EQ(framer.Current(), SpdifFramer::kNonPcm);
    EXPECT_EQ(l.Errors(), 0u);
    ASSERT_EQ(l.pcm->Frames(), 192u * 4);
    for (ULONG f = 0; f < 192 * 4; ++f) {
        const bool muted = f >= 192 + 50 && f < 2 * 192;
        ASSERT_EQ(l.pcm->Left(f), muted ? 0 : Sample(f, 0) >> 8) << f;
        ASSERT_EQ(l.pcm->Right(f), muted ? 0 : Sample(f, 1) >> 8) << f;
    }
    EXPECT_EQ(l.rx.Stats().validityFrames, 192u * 2) << "V from the new block on";
    for (unsigned side = 0; side < 2; ++side) {
        const auto status = ParseConsumerStatus(*l.rx.ChannelStatus(side));
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->nonAudio);
        EXPECT_EQ(status->sampleRate, 48000u);
    }
}

} // namespace
