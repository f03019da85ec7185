// The framer's quadlets and what the deframer makes of them, pinned as digests over a varied
// run: samples at every edge, status changes staged mid-block and rate changes for the
// framer; for the deframer an input somewhat faster than the device clock, locked, converted
// and tracked, with parity, preamble and block-start faults that make it start again. The
// digests were taken before the framing code was made faster: a faster form must give these
// words, not merely decodable ones.
#include "driver/dsp/spdif_deframer.h"
#include "driver/dsp/spdif_framer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "driver/dsp/tests/sample_words.h"

namespace {

using dsp_test::Digest;

// Full scale both ways, words past the 24 bits, low bits the framer drops, and noise.
class Words {
public:
    explicit Words(unsigned seed) : rng_(seed) {}
    LONG Next() {
        static constexpr ULONG kEdges[] = {0x7FFFFFFF, 0x80000000, 0x7FFFFF00, 0x80000100,
                                           0xFFFFFFFF, 0x00000000, 0x000000FF, 0xFFFFFF00};
        const ULONG pick = rng_() % 12;
        return LONG(pick < std::size(kEdges) ? kEdges[pick] : ULONG(rng_()));
    }
    ULONG Below(ULONG limit) { return ULONG(rng_() % limit); }

private:
    std::mt19937 rng_;
};

TEST(SpdifPin, FramerQuadletsAreBitExactAsPinned) {
    Digest d;
    Words words(3);
    SpdifFramer framer;
    static constexpr ULONG kRates[] = {48000, 44100, 32000, 96000, 192000, 22050, 176400, 88200};
    framer.SetRate(kRates[0]);
    framer.Start(SpdifFramer::kPcm);
    for (ULONG f = 0; f < 8 * SpdifFramer::kBlockFrames; ++f) {
        if (f % 500 == 77) {
            framer.SetRate(kRates[f / 500 % std::size(kRates)]);
            framer.Stage(f % 1000 == 77 ? SpdifFramer::kNonPcm : SpdifFramer::kPcm);
        }
        if (f == 1300)
            framer.Start(SpdifFramer::kNonPcm);
        ULONG q[2];
        framer.Frame(words.Next(), words.Next(), q);
        d.Add(LONG(q[0]));
        d.Add(LONG(q[1]));
        d.Add(LONG(framer.FrameInBlock()));
    }
    EXPECT_EQ(d.Value(), 0xd647f949c095fed2ull);
}

TEST(SpdifPin, DeframerSamplesAreBitExactAsPinned) {
    Digest d;
    Words words(5);
    SpdifFramer framer;
    framer.SetRate(48000);
    framer.Start(SpdifFramer::kPcm);
    SpdifDeframer deframer;
    ASSERT_TRUE(deframer.SetRate(48000));
    ULONG sent = 0;
    for (ULONG packet = 0; packet < 6000; ++packet) {
        // Six frames a packet at the device's 48 kHz; the source sends a seventh pair every
        // 400th packet (about 400 ppm fast).
        const ULONG pairs = packet % 400 == 399 ? 7 : 6;
        for (ULONG p = 0; p < pairs; ++p, ++sent) {
            ULONG q[2];
            framer.Frame(words.Next(), words.Next(), q);
            if (sent == 2000)
                q[0] ^= 1; // parity
            if (sent == 5000)
                q[1] |= 0x10000000; // a right subframe with preamble M
            if (sent == 8000)
                q[0] |= 0x30000000; // a block start in mid-block
            deframer.Deframe(q[0], q[1]);
        }
        deframer.Process(6);
        // Frame by frame and as a run by turns: the same frames either way.
        LONG left[6];
        LONG right[6];
        if (packet % 2 == 0)
            deframer.PopRun(left, right, 6);
        else
            for (ULONG f = 0; f < 6; ++f)
                deframer.Pop(&left[f], &right[f]);
        for (ULONG f = 0; f < 6; ++f) {
            d.Add(left[f]);
            d.Add(right[f]);
        }
        d.Add(LONG(deframer.GetState()));
        d.Add(deframer.RatioOffset());
        d.Add(LONG(deframer.RingFill()));
    }
    EXPECT_EQ(deframer.GetState(), SpdifDeframer::kPcmLocked);
    const SpdifDeframer::Counters& c = deframer.Stats();
    EXPECT_EQ(c.parityErrors, 1u);
    EXPECT_EQ(c.preambleErrors, 1u);
    EXPECT_EQ(c.misplacedStarts, 1u);
    for (const ULONG counter : {c.inputPairs, c.blocks, c.syncLosses, c.queueOverflows, c.periods,
                                c.rateChanges, c.ringUnderruns, c.ringOverflows})
        d.Add(LONG(counter));
    EXPECT_EQ(d.Value(), 0xc9901d9694dbf365ull);
}

// The capture's forms against the plain ones, on twin deframers: a packet's pairs deframed from
// its data blocks (two pair slots a block, empty slots among them) against one Deframe a pair,
// and the frames popped as a run against one Pop a frame, through lock, conversion, faults, a
// pulled cable, a packet beyond the input queues' room and pops beyond what the rings hold: the
// same samples, state, fill, fill bounds, channel status and counters after every packet.
TEST(SpdifPin, BlocksAndRunsGiveWhatPairsAndPopsGive) {
    Words words(9);
    SpdifFramer framer;
    framer.SetRate(48000);
    framer.Start(SpdifFramer::kPcm);
    SpdifDeframer plain;
    SpdifDeframer runs;
    ASSERT_TRUE(plain.SetRate(48000));
    ASSERT_TRUE(runs.SetRate(48000));
    constexpr ULONG kStride = 5; // two pair slots and a quadlet of another port
    ULONG sent = 0;
    bool converted = false;
    for (ULONG packet = 0; packet < 7000; ++packet) {
        const bool cable = packet < 3500 || packet > 3600;
        ULONG pairs = !cable                ? 0
                      : packet == 6500      ? 14 // more than the queues take (12)
                      : packet % 400 == 399 ? 7
                      : packet % 97 == 0    ? 5
                                            : 6;
        const ULONG blockCount = pairs > 8 ? 32 : 8;
        std::vector<ULONG> blocks(kStride * blockCount, SpdifDeframer::kEmptySlot);
        ULONG slot = 0;
        for (ULONG p = 0; p < pairs; ++p, ++sent) {
            ULONG q[2];
            framer.Frame(words.Next(), words.Next(), q);
            if (sent == 2000)
                q[0] ^= 1 << 5; // parity
            if (sent == 5000)
                q[1] |= 0x20000000; // a right subframe with a preamble not W
            if (sent == 9000)
                q[0] |= 0x30000000; // a block start in mid-block
            if (sent == 12000)
                q[1] ^= 1 << 11; // parity of a right subframe
            const auto at = [&] { return slot / 2 * kStride + slot % 2 * 2; };
            if (words.Below(9) == 0) // a slot with one quadlet empty: no pair
                blocks[at() + words.Below(2)] = 0x10000000, ++slot;
            blocks[at()] = q[0];
            blocks[at() + 1] = q[1];
            ++slot;
            plain.Deframe(q[0], q[1]);
        }
        runs.DeframeBlocks(blocks.data(), blockCount, kStride, 2);
        plain.Process(6);
        runs.Process(6);
        const ULONG pops = packet % 500 == 7 ? 31 : packet % 500 == 8 ? 0 : 6;
        std::vector<LONG> plainOut(2 * pops);
        std::vector<LONG> left(pops);
        std::vector<LONG> right(pops);
        for (ULONG f = 0; f < pops; ++f)
            plain.Pop(&plainOut[2 * f], &plainOut[2 * f + 1]);
        runs.PopRun(left.data(), right.data(), pops);
        for (ULONG f = 0; f < pops; ++f) {
            ASSERT_EQ(left[f], plainOut[2 * f]) << "packet " << packet << " frame " << f;
            ASSERT_EQ(right[f], plainOut[2 * f + 1]) << "packet " << packet << " frame " << f;
        }
        ASSERT_EQ(runs.GetState(), plain.GetState()) << packet;
        ASSERT_EQ(runs.RingFill(), plain.RingFill()) << packet;
        ASSERT_EQ(runs.FillMinimum(), plain.FillMinimum()) << packet;
        ASSERT_EQ(runs.FillMaximum(), plain.FillMaximum()) << packet;
        ASSERT_EQ(runs.RatioOffset(), plain.RatioOffset()) << packet;
        ASSERT_EQ(std::memcmp(&runs.Stats(), &plain.Stats(), sizeof(SpdifDeframer::Counters)), 0)
            << packet;
        for (ULONG bit = 0; bit < SpdifDeframer::kBlockFrames; ++bit)
            for (ULONG side = 0; side < 2; ++side)
                ASSERT_EQ(runs.StatusBit(side, bit), plain.StatusBit(side, bit))
                    << "packet " << packet << " bit " << bit;
        converted = converted || plain.GetState() == SpdifDeframer::kPcmLocked;
    }
    EXPECT_TRUE(converted);
    const SpdifDeframer::Counters& c = runs.Stats();
    EXPECT_EQ(c.parityErrors, 2u);
    EXPECT_EQ(c.preambleErrors, 1u);
    EXPECT_EQ(c.misplacedStarts, 1u);
    EXPECT_GT(c.queueOverflows, 0u);
    EXPECT_GT(c.ringUnderruns, 0u);
}

} // namespace
