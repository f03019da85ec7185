// The channels' sample glue over a long varied run, pinned as digests of everything it
// produces: the KS capture bytes and buffer traffic of every sample format with channel maps,
// short staging areas (passes that end inside a packet) and KS drivers that run dry; KS
// playback summed with ASIO rings into the mixer and the upmixer inputs; ASIO rings of odd
// sizes; I2S capture in every mapping mode, the phono input, the raw S/PDIF input, virtual
// buses, I2S, DSD and exclusive S/PDIF packets. The digests were taken from the per-sample
// form of these paths: a faster form must give these bytes, not merely similar ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "driver/dsp/extended_state_save.h"
#include "driver/dsp/saturating_sum.h"
#include "driver/dsp/tests/sample_words.h"
#include "driver/stream/port_types.h"
#include "driver/stream/tests/ks_script.h"
#include "machine/machine.h"

namespace {

using namespace sample_pin;

class SamplePathPinTest : public testing::Test {
protected:
    void SetUp() override { machine_ = machine::Machine::Create(); }
    void TearDown() override {
        ports_.clear(); // their buffers are the machine's pool
        machine_->Shutdown();
    }

    template <class Port>
    Port* Owned(Port* port, ULONG capacity) {
        ports_.emplace_back(port);
        EXPECT_EQ(port->AllocateBuffers(capacity, {}), STATUS_SUCCESS);
        return port;
    }
    std::vector<LONG>& Ring(AsioLink& link, ULONG samples, Samples* fill = nullptr) {
        rings_.push_back(std::make_unique<std::vector<LONG>>(samples));
        std::vector<LONG>& ring = *rings_.back();
        if (fill != nullptr)
            for (LONG& s : ring)
                s = LONG(fill->Next());
        EXPECT_TRUE(link.Bind(ring.data(), samples));
        return ring;
    }

    std::unique_ptr<machine::Machine> machine_;
    std::vector<std::unique_ptr<HwPort>> ports_;
    std::vector<std::unique_ptr<std::vector<LONG>>> rings_;
};

TEST_F(SamplePathPinTest, CaptureSideIsBitExactAsPinned) {
    Digest d;
    KsWorld ks(&d);
    // Four channels in every format: the 32-bit stream in order, the 16-bit one with a
    // channel left out; two channels packed in 24 bits with a staging area shorter than
    // the packets, and the 16-bit stereo format carrying one channel.
    SoundDeviceStreams* a = ks.Device({{kKsSample32, 4, {0, 1, 2, 3}, 4, 12, {37, 64, 100}, 7},
                                       {kKsSample16, 4, {2, kNone, 0, 1}, 3, 12, {18, 30}, 5}});
    SoundDeviceStreams* b = ks.Device({{kKsSample24Packed, 2, {1, 0}, 2, 5, {13, 29}, 4},
                                       {kKsSample16Stereo, 2, {kNone, 0}, 2, 12, {11}, 9}});
    // One port on both pairs of a sound device.
    SoundDeviceStreams* c = ks.Device({{kKsSample32, 4, {3, 2, 1, 0}, 4, 6, {40}, 6}});

    I2sChannel* in0 = Owned(new (kTagObject) I2sChannel(nullptr, 0, 0, true), 10);
    I2sChannel* in1 = Owned(new (kTagObject) I2sChannel(nullptr, 1, 2, true), 10);
    PhonoI2sChannel* phono = Owned(new (kTagObject) PhonoI2sChannel(nullptr, 2, 4), 10);
    SpdifInChannel* raw = Owned(new (kTagObject) SpdifInChannel(nullptr, 0, 6, true), 10);
    VirtualChannel* bus = Owned(new (kTagObject) VirtualChannel(nullptr, 0), 10);
    DsdChannel* dsd = Owned(new (kTagObject) DsdChannel(nullptr, 0, 8, true), 10);
    ASSERT_TRUE(in0->AttachKs(a, 0));
    ASSERT_TRUE(in0->AttachKs(b, 0));
    ASSERT_TRUE(in1->AttachKs(a, 2));
    ASSERT_TRUE(phono->AttachKs(c, 0));
    ASSERT_TRUE(phono->AttachKs(c, 2));
    ASSERT_TRUE(raw->AttachKs(b, 0));
    ASSERT_TRUE(bus->AttachKs(b, 0));
    ASSERT_TRUE(bus->AttachKs(a, 2));
    ASSERT_EQ(phono->SetSampleRate(48000), STATUS_SUCCESS);
    phono->SetPhonoEnabled(true);
    std::vector<const std::vector<LONG>*> rings = {
        &Ring(in0->Half(0).asio, 7), &Ring(in0->Half(0).asio, 5),   &Ring(in0->Half(1).asio, 3),
        &Ring(in1->Half(1).asio, 4), &Ring(phono->Half(0).asio, 9), &Ring(raw->Half(1).asio, 2),
        &Ring(bus->Half(0).asio, 6), &Ring(bus->Half(1).asio, 11),  &Ring(dsd->Half(0).asio, 13)};

    Samples in(7);
    constexpr ULONG kBlockQuadlets = 10;
    std::vector<ULONG> packet(16 * kBlockQuadlets);
    HwPort* inputs[] = {in0, in1, phono, raw, dsd};
    for (ULONG ms = 0; ms < 60; ++ms) {
        in0->SetMappingMode(ms % kMappingModes);
        in1->SetMappingMode((ms / 4) % kMappingModes);
        for (HwPort* p : inputs)
            p->ResetMillisecond();
        bus->ResetMillisecond();
        for (ULONG k = 0; k < 3; ++k) {
            const ULONG blocks = in.Below(15);
            for (ULONG& q : packet)
                q = in.Next();
            for (HwPort* p : inputs)
                p->Capture(packet.data(), blocks, kBlockQuadlets, KernelForms::Baseline());
        }
        for (HwPort* p : inputs)
            for (ULONG side = 0; side < 2; ++side)
                AddFifo(d, p->Half(side).mixerIn);
        for (ULONG i = 0, n = in.Below(12); i < n; ++i) {
            bus->Half(0).mixerOut.Push(LONG(in.Next()));
            bus->Half(1).mixerOut.Push(LONG(in.Next()));
        }
        bus->VirtualCapture(in.Below(8));
        bus->VirtualCapture(in.Below(8));
        AddFifo(d, bus->Half(0).mixerOut);
        AddFifo(d, bus->Half(1).mixerOut);
    }
    ks.AddEnd();
    for (const std::vector<LONG>* ring : rings)
        AddRing(d, *ring);
    EXPECT_EQ(d.Value(), 0x2d1daad310cc8420ull);
}

TEST_F(SamplePathPinTest, PlaybackSideIsBitExactAsPinned) {
    Digest d;
    KsWorld ks(&d);
    SoundDeviceStreams* p = ks.Device({{kKsSample32, 4, {0, 1, 2, 3}, 4, 12, {52, 17}, 6},
                                       {kKsSample16, 4, {1, 0, kNone, 3}, 4, 12, {24, 9}, 5}});
    SoundDeviceStreams* q = ks.Device({{kKsSample24Packed, 2, {1, 0}, 2, 5, {31}, 4},
                                       {kKsSample16Stereo, 2, {0, kNone}, 2, 12, {14, 6}, 8}});
    SoundDeviceStreams* twice = ks.Device({{kKsSample32, 4, {2, 3, 0, 1}, 4, 7, {44}, 5}});
    SoundDeviceStreams* nonPcm = ks.Device({{kKsSample16Stereo, 2, {0, 1}, 2, 12, {10, 8}, 7}});

    I2sChannel* out0 = Owned(new (kTagObject) I2sChannel(nullptr, 0, 0, false), 10);
    I2sChannel* out1 = Owned(new (kTagObject) I2sChannel(nullptr, 1, 2, false), 10);
    HwPort* out2 =
        Owned(new (kTagObject) HwPort(nullptr, kPortTypeI2s, 2, 4, false, true, false), 10);
    SpdifOutChannel* spdif = Owned(new (kTagObject) SpdifOutChannel(nullptr, 0, 6), 10);
    DsdChannel* dsd = Owned(new (kTagObject) DsdChannel(nullptr, 0, 8, false), 10);
    ASSERT_TRUE(out0->AttachKs(p, 0));
    ASSERT_TRUE(out0->AttachKs(q, 0));
    ASSERT_TRUE(out1->AttachKs(p, 2));
    ASSERT_TRUE(out2->AttachKs(twice, 0));
    ASSERT_TRUE(out2->AttachKs(twice, 2));
    ASSERT_TRUE(spdif->AttachKs(nonPcm, 0));
    ASSERT_EQ(spdif->SetSampleRate(48000), STATUS_SUCCESS);
    spdif->Start();
    SampleFifo upLeft;
    SampleFifo upRight;
    ASSERT_EQ(upLeft.Allocate(10), STATUS_SUCCESS);
    ASSERT_EQ(upRight.Allocate(10), STATUS_SUCCESS);
    const UpmixerInputs upmixer{&upLeft, &upRight};
    out0->SetUpmixerInputs(&upmixer);
    out1->SetUpmixerInputs(&upmixer);
    Samples rings(3);
    Ring(out0->Half(0).asio, 7, &rings);
    Ring(out0->Half(0).asio, 3, &rings);
    Ring(out0->Half(1).asio, 5, &rings);
    Ring(out2->Half(0).asio, 4, &rings);
    Ring(dsd->Half(0).asio, 9, &rings);

    Samples out(5);
    constexpr ULONG kBlockQuadlets = 10;
    std::vector<ULONG> packet(16 * kBlockQuadlets);
    HwPort* outputs[] = {out0, out1, out2, spdif, dsd};
    for (ULONG ms = 0; ms < 60; ++ms) {
        if (ms == 30) {
            ASSERT_EQ(spdif->OpenKs(kKsSample16Stereo), STATUS_SUCCESS); // exclusive non-PCM
            spdif->Start();
        }
        for (HwPort* port : outputs)
            port->ResetMillisecond();
        for (ULONG e = 0; e < 4; ++e) {
            const ULONG frames = out.Below(14);
            for (HwPort* port : outputs)
                port->Gather(frames);
        }
        for (HwPort* port : outputs)
            for (ULONG side = 0; side < 2; ++side)
                AddFifo(d, port->Half(side).mixerIn);
        AddFifo(d, upLeft);
        AddFifo(d, upRight);
        for (ULONG i = 0, n = out.Below(12); i < n; ++i)
            for (HwPort* port : outputs)
                for (ULONG side = 0; side < 2; ++side)
                    port->Half(side).mixerOut.Push(LONG(out.Next()));
        const ULONG blocks = out.Below(15);
        for (ULONG& w : packet)
            w = 0;
        for (HwPort* port : outputs)
            port->Playback(packet.data(), blocks, kBlockQuadlets);
        for (ULONG w : packet)
            d.Add(LONG(w));
    }
    ks.AddEnd();
    EXPECT_EQ(d.Value(), 0xc5592ee76e40bc6dull);
}

} // namespace

namespace {

// A KS stream with its own scripted buffers.
struct ScriptedLink {
    ScriptedLink(const StreamSpec& s, unsigned seed) : queue(seed, s.bufferSizes, s.missEvery) {
        EXPECT_EQ(link.Init(s.format, s.channels, s.map.data(), s.positions, s.maxFrames, &queue),
                  STATUS_SUCCESS);
    }
    ScriptedKsBuffers queue;
    KsStreamLink link;
};

StreamSpec RandomStream(Samples& pick) {
    StreamSpec s{};
    s.format = KsSampleFormat(pick.Below(4));
    s.channels = 2 * (1 + pick.Below(KsStreamLink::kMaxChannels / 2));
    s.positions = s.format == kKsSample16Stereo ? 2 : 1 + pick.Below(KsStreamLink::kMaxChannels);
    for (ULONG c = 0; c < s.channels; ++c)
        s.map.push_back(pick.Below(4) == 0 ? kNone : pick.Below(s.positions));
    s.maxFrames = 1 + pick.Below(16);
    s.bufferSizes = {1 + pick.Below(100), 1 + pick.Below(100)};
    s.missEvery = 2 + pick.Below(8);
    return s;
}

} // namespace

// A run of frames gives exactly what as many single frames give, over random formats, channel
// maps, staging sizes, run lengths and pairs left out of a pass, with KS drivers that run dry:
// the bytes and calls each KS driver sees, the counters and the playback sums.
TEST_F(SamplePathPinTest, KsRunsGiveWhatSingleFramesGive) {
    Samples pick(17);
    for (ULONG trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        const StreamSpec spec = RandomStream(pick);
        const bool capture = pick.Below(2) == 0;
        ScriptedLink runs(spec, 1000 + trial);
        ScriptedLink singles(spec, 1000 + trial);
        for (ULONG packet = 0; packet < 12; ++packet) {
            const ULONG frames = pick.Below(20);
            for (ULONG pair = 0; pair < spec.channels; pair += 2) {
                const ULONG count = pick.Below(3) == 0 ? pick.Below(frames + 1) : frames;
                std::vector<LONG> left(count);
                std::vector<LONG> right(count);
                for (ULONG f = 0; f < count; ++f) {
                    left[f] = LONG(pick.Next());
                    right[f] = LONG(pick.Next());
                }
                if (capture) {
                    runs.link.CapturePairs(pair, frames, left.data(), right.data(), count);
                    for (ULONG f = 0; f < count; ++f)
                        singles.link.CapturePair(pair, frames, left[f], right[f]);
                    continue;
                }
                std::vector<LONG> sumsLeft = left;
                std::vector<LONG> sumsRight = right;
                runs.link.AddPlaybackPairs(pair, frames, sumsLeft.data(), sumsRight.data(), count);
                for (ULONG f = 0; f < count; ++f) {
                    LONG l = 0;
                    LONG r = 0;
                    singles.link.PlaybackPair(pair, frames, &l, &r);
                    ASSERT_EQ(sumsLeft[f], SaturatingSum24(left[f], l)) << "frame " << f;
                    ASSERT_EQ(sumsRight[f], SaturatingSum24(right[f], r)) << "frame " << f;
                }
            }
        }
        EXPECT_EQ(runs.link.BuffersProcessed(), singles.link.BuffersProcessed());
        EXPECT_EQ(runs.link.BufferMisses(), singles.link.BufferMisses());
        EXPECT_EQ(runs.queue.End(runs.link), singles.queue.End(singles.link));
    }
}

// Streams of one channel pair (a sound device per stereo port) with KS buffers that hold many
// packets, whole or split by a buffer's end, over packets of varied length, some taken in two
// calls and some longer than the staging area: what each KS driver sees (bytes, calls,
// counters) and the playback sums, pinned. A channel position that no channel fills is among
// them: its bytes must stay what they were.
TEST_F(SamplePathPinTest, OnePairStreamsAreBitExactAsPinned) {
    const StreamSpec specs[] = {
        {kKsSample32, 2, {0, 1}, 2, 6, {1920, 1000}, 9},
        {kKsSample32, 2, {1, 0}, 2, 12, {96, 8 * 13}, 11},
        {kKsSample16, 2, {0, 1}, 2, 6, {960, 402}, 23},
        {kKsSample24Packed, 2, {1, 0}, 2, 6, {1440, 721}, 17},
        {kKsSample16Stereo, 2, {0, 1}, 2, 13, {640, 52}, 29},
        {kKsSample32, 2, {0, kNone}, 1, 6, {400, 4 * 37}, 13},
        {kKsSample16, 2, {kNone, 0}, 2, 6, {480, 90}, 31},
    };
    Digest d;
    Samples pick(23);
    for (size_t i = 0; i < std::size(specs); ++i)
        for (const bool capture : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "stream " << i << (capture ? " capture" : " playback"));
            ScriptedLink s(specs[i], unsigned(200 + 2 * i + (capture ? 1 : 0)));
            for (ULONG packet = 0; packet < 600; ++packet) {
                const ULONG frames = pick.Below(15);
                const ULONG first = pick.Below(4) == 0 ? pick.Below(frames + 1) : frames;
                std::vector<LONG> left(frames);
                std::vector<LONG> right(frames);
                for (ULONG f = 0; f < frames; ++f) {
                    left[f] = LONG(pick.Next());
                    right[f] = LONG(pick.Next());
                }
                for (const ULONG at : {ULONG(0), first}) {
                    const ULONG count = at == 0 ? first : frames - first;
                    if (capture)
                        s.link.CapturePairs(0, frames, left.data() + at, right.data() + at, count);
                    else
                        s.link.AddPlaybackPairs(0, frames, left.data() + at, right.data() + at,
                                                count);
                }
                if (!capture) {
                    d.Add(left.data(), frames);
                    d.Add(right.data(), frames);
                }
                // When each buffer goes back, not only how many.
                d.Add(LONG(s.link.BuffersProcessed()));
                d.Add(LONG(s.link.BufferMisses()));
            }
            EXPECT_GT(s.link.BuffersProcessed(), 10u);
            EXPECT_GT(s.link.BufferMisses(), 0u);
            d.Add(LONG(s.link.BuffersProcessed()));
            d.Add(LONG(s.link.BufferMisses()));
            const std::uint64_t stream = s.queue.End(s.link);
            d.Add(LONG(stream));
            d.Add(LONG(stream >> 32));
        }
    EXPECT_EQ(d.Value(), 0x51f96d3a8a84a174ull);
}

// A millisecond's packets in one call give exactly what a call per packet gives, over random
// formats, channel maps, staging sizes, KS buffer sizes and packet lengths (some longer than
// the staging area), with KS drivers that run dry: the bytes and calls each KS driver sees,
// the counters and the playback sums.
TEST_F(SamplePathPinTest, KsPacketRunsGiveWhatPacketByPacketGives) {
    Samples pick(29);
    for (ULONG trial = 0; trial < 300; ++trial) {
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        StreamSpec spec = RandomStream(pick);
        // Mostly streams of one pair that fill their frames, as a sound device per stereo port
        // has them, with buffers that hold whole milliseconds (each then starts and ends with
        // one) or not.
        const bool product = pick.Below(3) != 0;
        if (product) {
            const bool swapped = pick.Below(2) == 0;
            spec.channels = 2;
            spec.positions = spec.format == kKsSample16Stereo || pick.Below(4) != 0 ? 2 : 1;
            spec.map = spec.positions == 2
                           ? std::vector<ULONG>{swapped ? 1u : 0u, swapped ? 0u : 1u}
                           : std::vector<ULONG>{0, kNone};
            const ULONG bytes = (spec.format == kKsSample32         ? 4
                                 : spec.format == kKsSample24Packed ? 3
                                                                    : 2) *
                                spec.positions;
            const ULONG ms = 8 * spec.maxFrames * bytes;
            spec.bufferSizes = {ms * (1 + pick.Below(4)),
                                pick.Below(2) == 0 ? ms : 1 + pick.Below(3000)};
        }
        const bool capture = pick.Below(2) == 0;
        const ULONG pairPosition = pick.Below(4) == 0 ? 2 * pick.Below(spec.channels / 2 + 1) : 0;
        ScriptedLink packets(spec, 3000 + trial);
        ScriptedLink each(spec, 3000 + trial);
        for (ULONG ms = 0; ms < 40; ++ms) {
            std::vector<ULONG> frames(product ? 8 : 1 + pick.Below(16));
            ULONG total = 0;
            for (ULONG& f : frames) {
                if (product)
                    f = pick.Below(16) == 0 ? pick.Below(spec.maxFrames + 1) : spec.maxFrames;
                else
                    f = pick.Below(4) == 0 ? pick.Below(20) : spec.maxFrames - pick.Below(2);
                total += f;
            }
            std::vector<LONG> left(total);
            std::vector<LONG> right(total);
            for (ULONG f = 0; f < total; ++f) {
                left[f] = LONG(pick.Next());
                right[f] = LONG(pick.Next());
            }
            if (capture) {
                packets.link.CapturePackets(pairPosition, left.data(), right.data(), frames.data(),
                                            ULONG(frames.size()));
                ULONG at = 0;
                for (const ULONG f : frames) {
                    each.link.CapturePairs(pairPosition, f, left.data() + at, right.data() + at, f);
                    at += f;
                }
            } else {
                std::vector<LONG> sumsLeft = left;
                std::vector<LONG> sumsRight = right;
                // The millisecond's runs in the AVX2 form every other millisecond, where the
                // processor has it (the calls packet by packet run the baseline).
                const ExtendedStateSave save(Avx2Available() && ms % 2 == 1);
                packets.link.AddPlaybackPackets(pairPosition, sumsLeft.data(), sumsRight.data(),
                                                frames.data(), ULONG(frames.size()), save.Forms());
                ULONG at = 0;
                for (const ULONG f : frames) {
                    each.link.AddPlaybackPairs(pairPosition, f, left.data() + at, right.data() + at,
                                               f);
                    at += f;
                }
                ASSERT_EQ(sumsLeft, left);
                ASSERT_EQ(sumsRight, right);
            }
            ASSERT_EQ(packets.link.BuffersProcessed(), each.link.BuffersProcessed());
            ASSERT_EQ(packets.link.BufferMisses(), each.link.BufferMisses());
            ASSERT_EQ(packets.link.BufferBytesUsed(), each.link.BufferBytesUsed());
        }
        EXPECT_EQ(packets.queue.End(packets.link), each.queue.End(each.link));
    }
}
