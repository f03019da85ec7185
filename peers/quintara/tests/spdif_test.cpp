// S/PDIF: the biphase-mark line code, the transmitter and receiver round trip of PCM and
// IEC 61937 bursts, the channel-status sampling-frequency codes, and the device's S/PDIF
// input slots, output line and through switch.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "scripted_host.h"

namespace peers::quintara::test {
namespace {

std::vector<std::uint64_t> Line(SpdifTransmitter& t, std::size_t frames) {
    std::vector<std::uint64_t> line;
    t.Produce(frames, line);
    return line;
}

TEST(SpdifLine, EverySubframeDecodesToItselfAndOnlyPreamblesBreakTheCode) {
    std::mt19937 random(7);
    SpdifLineEncoder encoder;
    SpdifLineDecoder decoder;
    const Preamble order[] = {Preamble::B, Preamble::W, Preamble::M, Preamble::W};
    for (int i = 0; i < 400; ++i) {
        Subframe s;
        s.preamble = order[i % 4];
        s.audio = random() & 0xFFFFFF;
        s.validity = random() & 1;
        s.user = random() & 1;
        s.channelStatus = random() & 1;
        SetParity(s);
        const std::uint64_t cells = encoder.Encode(s);
        const LineDecoded d = decoder.Decode(cells);
        ASSERT_EQ(d.subframe, s);
        ASSERT_FALSE(d.preambleError);
        ASSERT_FALSE(d.biphaseError);
        // Three equal cells in a row occur only inside the preamble's eight cells.
        for (int c = 8; c + 2 < 64; ++c) {
            const auto bit = [cells](int k) { return (cells >> (63 - k)) & 1; };
            ASSERT_FALSE(bit(c) == bit(c + 1) && bit(c + 1) == bit(c + 2)) << "cell " << c;
        }
    }
}

TEST(SpdifLine, DamagedCellsAndMissingPreamblesAreDetected) {
    SpdifLineEncoder encoder;
    SpdifLineDecoder decoder;
    Subframe s{Preamble::M, 0x123456};
    SetParity(s);
    decoder.Decode(encoder.Encode(s));
    std::uint64_t cells = encoder.Encode(s);
    cells ^= std::uint64_t{1} << (63 - 20); // the first cell of slot 6
    EXPECT_TRUE(decoder.Decode(cells).biphaseError);

    Subframe none = s;
    none.preamble = Preamble::Invalid;
    const LineDecoded d = decoder.Decode(encoder.Encode(none));
    EXPECT_TRUE(d.preambleError);
    EXPECT_EQ(d.subframe.audio, 0x123456u);
}

TEST(SpdifLine, QuadletsCarryTheSubframeFieldsAndPreambleCodes) {
    struct Case {
        std::uint32_t quadlet;
        Preamble preamble;
    };
    const Case cases[] = {{0x3ABCDEF0, Preamble::B},
                          {0x10000001, Preamble::M},
                          {0x0F000000, Preamble::W},
                          {0x20000000, Preamble::Invalid},
                          {kEmptySpdifSlot, Preamble::Invalid}};
    for (const auto& c : cases) {
        const Subframe s = FromQuadlet(c.quadlet);
        EXPECT_EQ(s.preamble, c.preamble);
        if (c.preamble != Preamble::Invalid) {
            EXPECT_EQ(ToQuadlet(s), c.quadlet);
        }
    }
    const Subframe s = FromQuadlet(0x3ABCDEF0);
    EXPECT_EQ(s.audio, 0xBCDEF0u);
    EXPECT_FALSE(s.validity);
    EXPECT_TRUE(s.user);
    EXPECT_FALSE(s.channelStatus);
    EXPECT_TRUE(s.parity);
}

TEST(SpdifRoundTrip, PcmArrivesBitExactWithItsChannelStatus) {
    SpdifTransmitterConfig config;
    config.sampleRate = 96000;
    config.status.category = 0x19;
    SpdifTransmitter tx(config);
    tx.SetPcmSources(std::make_shared<RampSource>(0x400000, 1), std::make_shared<CounterSource>(9));
    SpdifReceiver rx;
    auto pcm = std::make_shared<MemoryCapture>();
    rx.SetPcmSink(pcm);
    for (std::uint64_t cells : Line(tx, 192 * 5 + 17))
        rx.PushLine(cells);

    const SpdifReceiverStats& s = rx.Stats();
    EXPECT_EQ(s.parityErrors + s.preambleErrors + s.biphaseErrors + s.blockStartErrors +
                  s.orderErrors,
              0u);
    EXPECT_EQ(s.blocks, 5u);
    EXPECT_TRUE(rx.Locked());
    ASSERT_EQ(pcm->Frames(), 192u * 5 + 17);
    for (std::size_t n = 0; n < pcm->Frames(); ++n) {
        ASSERT_EQ(pcm->Left(n), RampSource::Value(0x400000, 1, n));
        ASSERT_EQ(pcm->Right(n), CounterSource::Value(9, n));
    }
    for (unsigned side = 0; side < 2; ++side) {
        ASSERT_TRUE(rx.ChannelStatus(side));
        EXPECT_EQ(*rx.ChannelStatus(side), tx.Status(side));
        const auto status = ParseConsumerStatus(*rx.ChannelStatus(side));
        ASSERT_TRUE(status);
        EXPECT_EQ(status->sampleRate, 96000u);
        EXPECT_EQ(status->channel, side + 1);
        EXPECT_EQ(status->wordLength, 24);
        EXPECT_EQ(status->category, 0x19);
        EXPECT_FALSE(status->nonAudio);
    }
}

TEST(SpdifRoundTrip, Iec61937BurstsArriveBitExact) {
    std::mt19937 random(11);
    auto bytes = [&](std::size_t n) {
        std::vector<std::uint8_t> b(n);
        for (auto& x : b)
            x = static_cast<std::uint8_t>(random());
        return b;
    };
    std::vector<Iec61937Burst> bursts(3);
    bursts[0].dataType = 1;
    bursts[0].payload = bytes(200);
    bursts[0].repetitionFrames = 1536;
    bursts[1].dataType = 7;
    bursts[1].errorFlag = true;
    bursts[1].bitstreamNumber = 2;
    bursts[1].typeDependent = 5;
    bursts[1].subDataType = 1;
    bursts[1].payload = bytes(37); // odd: the last word carries one byte
    bursts[1].repetitionFrames = 1024;
    bursts[2].dataType = 3;
    bursts[2].payload = bytes(6);
    bursts[2].repetitionFrames = 0;

    SpdifTransmitterConfig config;
    config.sampleRate = 48000;
    config.nonPcm = true;
    config.validity = true;
    SpdifTransmitter tx(config);
    for (const auto& b : bursts)
        tx.QueueBurst(b);
    SpdifReceiver rx;
    for (std::uint64_t cells : Line(tx, 1536 + 1024 + 200))
        rx.PushLine(cells);

    const auto& got = rx.Bursts().Bursts();
    ASSERT_EQ(got.size(), bursts.size());
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].Pc(), bursts[i].Pc());
        EXPECT_EQ(got[i].Pd(), bursts[i].Pd());
        EXPECT_EQ(got[i].payload, bursts[i].payload);
        if (i + 1 < bursts.size()) {
            EXPECT_EQ(got[i].repetitionFrames, bursts[i].repetitionFrames);
        }
    }
    EXPECT_EQ(rx.Stats().validityFrames, rx.Stats().frames);
    const auto status = ParseConsumerStatus(*rx.ChannelStatus(0));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->nonAudio);
}

// Sampling frequency in channel status bits 24-27, as the standard lists them (bit 24 first).
TEST(SpdifChannelStatus, SamplingFrequencyCodesMatchTheStandardsTable) {
    struct Case {
        std::uint32_t rate;
        const char* bits24to27;
    };
    const Case cases[] = {
        {22050, "0010"},  {24000, "0110"},  {32000, "1100"}, {44100, "0000"},
        {48000, "0100"},  {88200, "0001"},  {96000, "0101"}, {176400, "0011"},
        {192000, "0111"}, {768000, "1001"}, {11025, "1000"}, // not indicated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        SpdifTransmitterConfig config;
        config.sampleRate = c.rate;
        SpdifTransmitter tx(config);
        SpdifReceiver rx;
        for (std::uint64_t cells : Line(tx, 2 * 192))
            rx.PushLine(cells);
        ASSERT_TRUE(rx.ChannelStatus(0));
        std::string bits;
        for (unsigned b = 24; b < 28; ++b)
            bits += StatusBit(*rx.ChannelStatus(0), b) ? '1' : '0';
        EXPECT_EQ(bits, c.bits24to27);
        const bool known = std::string(c.bits24to27) != "1000";
        EXPECT_EQ(ParseConsumerStatus(*rx.ChannelStatus(1))->sampleRate, known ? c.rate : 0u);
    }
}

TEST(SpdifChannelStatus, WordLengthAndConsumerFieldsRoundTrip) {
    for (std::uint8_t length = 16; length <= 24; ++length) {
        ConsumerStatus s;
        s.wordLength = length;
        s.emphasis = 1;
        s.source = 3;
        s.clockAccuracy = 2;
        s.sampleRate = 44100;
        EXPECT_EQ(ParseConsumerStatus(BuildConsumerStatus(s)), s) << int{length};
    }
    ConsumerStatus s;
    s.wordLength = 24;
    const auto b = BuildConsumerStatus(s);
    EXPECT_TRUE(StatusBit(b, 32)); // maximum 24 bits
    EXPECT_TRUE(StatusBit(b, 33));
    EXPECT_FALSE(StatusBit(b, 34));
    EXPECT_TRUE(StatusBit(b, 35));
}

TEST(SpdifTransmitterFaults, ParityAndMisplacedBlockStartsReachTheReceiver) {
    SpdifTransmitter tx({});
    tx.CorruptParityAt(300);
    tx.BlockStartAt(100);
    SpdifReceiver rx;
    for (std::uint64_t cells : Line(tx, 192 * 3))
        rx.PushLine(cells);
    EXPECT_EQ(rx.Stats().parityErrors, 1u);
    // The false start at 100, then the true one at 192 comes 92 frames into the new count.
    EXPECT_EQ(rx.Stats().blockStartErrors, 2u);
    EXPECT_EQ(rx.Stats().biphaseErrors, 0u);
}

// ---- Through the device --------------------------------------------------------------------

// The S/PDIF slot quadlets of IN packets in order, empty slots left out.
std::vector<std::uint32_t> SpdifSlots(const std::vector<InPacket>& packets, std::uint32_t block,
                                      std::uint32_t offset, std::uint32_t pairs,
                                      std::uint32_t* emptySlots = nullptr) {
    std::vector<std::uint32_t> q;
    for (const auto& p : packets) {
        for (std::uint32_t b = 0; b < p.Blocks(block); ++b) {
            for (std::uint32_t k = 0; k < pairs; ++k) {
                const std::uint32_t a = p.Quadlet(1 + b * block + offset + 2 * k);
                const std::uint32_t c = p.Quadlet(2 + b * block + offset + 2 * k);
                if (a >= kEmptySpdifSlot || c >= kEmptySpdifSlot) {
                    if (emptySlots)
                        ++*emptySlots;
                    continue;
                }
                q.push_back(a);
                q.push_back(c);
            }
        }
    }
    return q;
}

TEST(DeviceSpdifIn, SubframesOfTheInputArriveInTheSlotsAsSent) {
    ScriptedHost host;
    SpdifTransmitterConfig config;
    config.sampleRate = 48000;
    config.ppm = 300; // a little faster than the device: some blocks carry two pairs
    auto tx = std::make_shared<SpdifTransmitter>(config);
    tx->SetPcmSources(std::make_shared<RampSource>(-100, 7), std::make_shared<CounterSource>(1));
    {
        auto parts = host.Plane().Lock();
        parts->audio.AttachSpdifInput(parts.Now(), tx);
    }
    host.Setup({1, true, 0x01, 0x00, 0, true});
    const auto packets = host.Stream(8000);
    const auto q = SpdifSlots(packets, 6, 2, 2);
    // Every frame the transmitter sent by the last packet, in order, unchanged.
    ASSERT_EQ(q.size() / 2, 48000 + 48000 * 300 / 1000000);
    const auto& status = tx->Status(0);
    for (std::size_t k = 0; k < q.size() / 2; ++k) {
        const Subframe l = FromQuadlet(q[2 * k]);
        const Subframe r = FromQuadlet(q[2 * k + 1]);
        ASSERT_EQ(l.preamble, k % 192 == 0 ? Preamble::B : Preamble::M) << k;
        ASSERT_EQ(r.preamble, Preamble::W);
        ASSERT_TRUE(ParityOk(l) && ParityOk(r));
        ASSERT_EQ(Wrap24(l.audio), RampSource::Value(-100, 7, k));
        ASSERT_EQ(Wrap24(r.audio), CounterSource::Value(1, k));
        ASSERT_EQ(l.channelStatus, StatusBit(status, static_cast<unsigned>(k % 192)));
    }
    for (const auto& p : packets)
        ASSERT_EQ(p.Status(), 0u);
}

TEST(DeviceSpdifIn, TheCompactLayoutOverrunsWhenTheInputRunsFast) {
    for (const bool compact : {false, true}) {
        SCOPED_TRACE(compact);
        ScriptedHost host;
        SpdifTransmitterConfig config;
        config.sampleRate = 192000;
        config.ppm = 2000;
        {
            auto parts = host.Plane().Lock();
            parts->audio.AttachSpdifInput(parts.Now(), std::make_shared<SpdifTransmitter>(config));
        }
        host.Setup({3, true, 0x01, 0x00, 0, true, false, compact});
        const auto packets = host.Stream(8000);
        std::uint32_t seen = 0;
        for (const auto& p : packets)
            seen |= p.Status();
        EXPECT_EQ(seen, compact ? iso_status::kInSpdifOverrun : 0u);
        EXPECT_EQ(host.Plane().Lock()->audio.Stats().spdifInOverrunFrames > 0, compact);
    }
}

TEST(DeviceSpdifIn, PullingTheCableLeavesTheSlotsEmpty) {
    ScriptedHost host;
    {
        auto parts = host.Plane().Lock();
        parts->audio.AttachSpdifInput(parts.Now(),
                                      std::make_shared<SpdifTransmitter>(SpdifTransmitterConfig{}));
    }
    host.Setup({1, true, 0x00, 0x00, 0, true});
    EXPECT_FALSE(SpdifSlots(host.Stream(100), 4, 0, 2).empty());
    {
        auto parts = host.Plane().Lock();
        parts->audio.AttachSpdifInput(parts.Now(), nullptr);
    }
    host.Stream(2); // what was already received still goes out
    std::uint32_t empty = 0;
    EXPECT_TRUE(SpdifSlots(host.Stream(100), 4, 0, 2, &empty).empty());
    EXPECT_EQ(empty, 100u * 6 * 2);
}

// Host-side framing of PCM for the S/PDIF output: B/M/W, channel status, parity.
class Framer {
public:
    explicit Framer(std::uint32_t rate) {
        ConsumerStatus s;
        s.sampleRate = rate;
        for (unsigned side = 0; side < 2; ++side) {
            s.channel = static_cast<std::uint8_t>(side + 1);
            status_[side] = BuildConsumerStatus(s);
        }
    }
    void Frame(std::int32_t left, std::int32_t right, std::vector<std::uint32_t>& out,
               bool badParity = false) {
        const unsigned k = static_cast<unsigned>(frame_++ % 192);
        for (unsigned side = 0; side < 2; ++side) {
            Subframe s;
            s.preamble = side == 1 ? Preamble::W : k == 0 ? Preamble::B : Preamble::M;
            s.audio = static_cast<std::uint32_t>(side == 0 ? left : right) & 0xFFFFFF;
            s.channelStatus = StatusBit(status_[side], k);
            SetParity(s);
            if (badParity && side == 0)
                s.parity = !s.parity;
            out.push_back(ToQuadlet(s));
        }
    }

private:
    ChannelStatusBlock status_[2];
    std::uint64_t frame_ = 0;
};

TEST(DeviceSpdifOut, HostFramedSubframesLeaveOnTheLineForAReceiver) {
    ScriptedHost host;
    auto rx = std::make_shared<SpdifReceiver>();
    auto pcm = std::make_shared<MemoryCapture>();
    rx->SetPcmSink(pcm);
    host.Plane().Lock()->audio.AttachSpdifOutput(rx);
    host.Setup({1, false, 0x01, 0x00, 0, false, true}); // 44.1 kHz, S/PDIF out only
    Framer framer(44100);
    std::deque<std::uint32_t> counts;
    std::uint64_t sent = 0;
    host.Stream(
        4000, 1024,
        [&](BusMicroframe) {
            std::vector<std::uint32_t> q;
            std::uint32_t d = 0;
            if (counts.size() >= 8) {
                d = counts.front();
                counts.pop_front();
            }
            for (std::uint32_t b = 0; b < d; ++b, ++sent)
                framer.Frame(RampSource::Value(5, 11, sent), -RampSource::Value(5, 11, sent), q,
                             sent == 1000);
            return OutPacketBytes(d, q);
        },
        [&](const InPacket& p) { counts.push_back(p.Blocks(2)); });

    const auto& s = rx->Stats();
    EXPECT_EQ(s.preambleErrors + s.blockStartErrors + s.orderErrors + s.biphaseErrors, 0u);
    EXPECT_EQ(s.parityErrors, 1u); // the host's bad parity goes out as it was sent
    ASSERT_GT(pcm->Frames(), 20000u);
    for (std::size_t n = 0; n < pcm->Frames(); ++n) {
        ASSERT_EQ(pcm->Left(n), RampSource::Value(5, 11, n));
        ASSERT_EQ(pcm->Right(n), Wrap24(-RampSource::Value(5, 11, n)));
    }
    EXPECT_EQ(ParseConsumerStatus(*rx->ChannelStatus(0))->sampleRate, 44100u);
}

TEST(DeviceSpdifOut, ThroughSendsTheInputToTheOutputAndIgnoresTheHost) {
    ScriptedHost host;
    auto rx = std::make_shared<SpdifReceiver>();
    auto pcm = std::make_shared<MemoryCapture>();
    rx->SetPcmSink(pcm);
    SpdifTransmitterConfig config;
    config.sampleRate = 44100;
    config.ppm = -150;
    auto tx = std::make_shared<SpdifTransmitter>(config);
    tx->SetPcmSources(std::make_shared<CounterSource>(3), std::make_shared<CounterSource>(4));
    {
        auto parts = host.Plane().Lock();
        parts->audio.AttachSpdifOutput(rx);
        parts->audio.AttachSpdifInput(parts.Now(), tx);
    }
    StreamSetup setup{1, true, 0x00, 0x00, 0, true, true};
    setup.through = true;
    host.Setup(setup);
    Framer framer(48000);
    host.Stream(800, 1024, [&](BusMicroframe) {
        std::vector<std::uint32_t> q;
        for (int b = 0; b < 6; ++b)
            framer.Frame(0x111111, 0x222222, q);
        return OutPacketBytes(6, q);
    });
    EXPECT_EQ(rx->Stats().parityErrors + rx->Stats().preambleErrors + rx->Stats().blockStartErrors,
              0u);
    ASSERT_EQ(pcm->Frames(), 4410u - 1); // 100 ms of the input at -150 ppm
    for (std::size_t n = 0; n < pcm->Frames(); ++n) {
        ASSERT_EQ(pcm->Left(n), CounterSource::Value(3, n));
        ASSERT_EQ(pcm->Right(n), CounterSource::Value(4, n));
    }
    EXPECT_EQ(ParseConsumerStatus(*rx->ChannelStatus(0))->sampleRate, 44100u);
}

} // namespace
} // namespace peers::quintara::test
