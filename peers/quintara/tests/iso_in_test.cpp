// Isochronous IN: the stream format the registers select, one second at every rate of the
// rate table with exact frame totals, continuous counters and bit-exact patterns, the data
// gate, the input FIFO and the IN fault switches.
#include <gtest/gtest.h>
#include <ostream>

#include <vector>

#include "scripted_host.h"
#include "zentor_rates.h"

namespace peers::quintara::test {
namespace {

TEST(StreamFormat, RegistersAndAlternateSettingSelectRateAndLayout) {
    struct Case {
        const char* what;
        StreamSetup setup;
        std::uint32_t rate;
        std::vector<PortSlot> inputs;
        std::vector<PortSlot> outputs;
        std::uint32_t inBlock, outBlock;
    };
    using K = PortKind;
    const std::vector<Case> cases = {
        {"44.1 kHz, four in, three out",
         {1, false, 0x0F, 0x07},
         44100,
         {{K::I2s, 0, 0}, {K::I2s, 1, 2}, {K::I2s, 2, 4}, {K::I2s, 3, 6}},
         {{K::I2s, 0, 0}, {K::I2s, 1, 2}, {K::I2s, 2, 4}},
         8,
         6},
        {"48 kHz family bit, ports with gaps",
         {1, true, 0x05, 0x80},
         48000,
         {{K::I2s, 0, 0}, {K::I2s, 2, 2}},
         {{K::I2s, 7, 0}},
         4,
         2},
        {"96 kHz, eight in and S/PDIF in two pairs",
         {2, true, 0xFF, 0x00, 0, true},
         96000,
         {{K::I2s, 0, 0},
          {K::I2s, 1, 2},
          {K::I2s, 2, 4},
          {K::I2s, 3, 6},
          {K::I2s, 4, 8},
          {K::I2s, 5, 10},
          {K::I2s, 6, 12},
          {K::I2s, 7, 14},
          {K::Spdif, 0, 16, 4}},
         {},
         20,
         0},
        {"96 kHz compact S/PDIF in",
         {2, true, 0xFF, 0x00, 0, true, false, true},
         96000,
         {{K::I2s, 0, 0},
          {K::I2s, 1, 2},
          {K::I2s, 2, 4},
          {K::I2s, 3, 6},
          {K::I2s, 4, 8},
          {K::I2s, 5, 10},
          {K::I2s, 6, 12},
          {K::I2s, 7, 14},
          {K::Spdif, 0, 16, 2}},
         {},
         18,
         0},
        {"192 kHz with S/PDIF out",
         {3, true, 0x01, 0x01, 0, false, true},
         192000,
         {{K::I2s, 0, 0}},
         {{K::I2s, 0, 0}, {K::Spdif, 0, 2}},
         2,
         4},
        {"352.8 kHz",
         {4, false, 0x03, 0x03},
         352800,
         {{K::I2s, 0, 0}, {K::I2s, 1, 2}},
         {{K::I2s, 0, 0}, {K::I2s, 1, 2}},
         4,
         4},
        {"DSD64 with a PCM output",
         {5, false, 0x03, 0x06, 0x03},
         ZENTOR_RATE_DSD64,
         {{K::Dsd, 0, 0}, {K::Dsd, 1, 2}},
         {{K::Dsd, 1, 0}, {K::I2s, 2, 2}},
         4,
         4},
        {"DSD128 (the family bit changes nothing)",
         {6, true, 0x01, 0x01, 0x01},
         ZENTOR_RATE_DSD128,
         {{K::Dsd, 0, 0}},
         {{K::Dsd, 0, 0}},
         2,
         2},
        {"alternate setting 0",
         {0, false, 0x03, 0x03},
         0,
         {{K::I2s, 0, 0}, {K::I2s, 1, 2}},
         {{K::I2s, 0, 0}, {K::I2s, 1, 2}},
         4,
         4},
        {"unknown alternate setting 7", {7, false, 0x01, 0x00}, 0, {{K::I2s, 0, 0}}, {}, 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        host.Setup(c.setup);
        auto parts = host.Plane().Lock();
        const StreamFormat& f = parts->audio.Format();
        EXPECT_EQ(f.rate, c.rate);
        EXPECT_EQ(f.inputs, c.inputs);
        EXPECT_EQ(f.outputs, c.outputs);
        EXPECT_EQ(f.inBlockQuadlets, c.inBlock);
        EXPECT_EQ(f.outBlockQuadlets, c.outBlock);
        EXPECT_EQ(f.Streaming(), c.rate != 0);
        if (const auto* e = ZentorFindRate(c.rate)) {
            EXPECT_EQ(f.maxFramesPerMicroframe, e->MaxFramesPerMicroframe);
            EXPECT_EQ(f.framesPerSecond, ZentorFrameRate(c.rate));
        }
    }
}

TEST(IsoIn, NoEndpointAnswersWithoutAStreamingAlternateSetting) {
    ScriptedHost host;
    host.Setup({0});
    const auto packets = host.Stream(3);
    for (const auto& p : packets)
        EXPECT_EQ(p.answer.response, platform::usb::Response::NoResponse);
}

struct RateRun {
    std::uint32_t rate;
    std::int32_t ppm;
};

// Names the case in test listings.
void PrintTo(const RateRun& c, std::ostream* os) {
    *os << c.rate << " Hz, " << c.ppm << " ppm";
}

class IsoInOneSecond : public testing::TestWithParam<RateRun> {};

// Two ports on every rate; the DSD rates carry two DSD ports.
TEST_P(IsoInOneSecond, FrameTotalsCountersAndPatternsAreExact) {
    const auto [rate, ppm] = GetParam();
    const ZENTOR_RATE_ENTRY* e = ZentorFindRate(rate);
    ASSERT_NE(e, nullptr);
    const bool dsd = ZentorIsDsdRate(rate);
    DataPlaneOptions options;
    options.audio.clockPpm = ppm;
    ScriptedHost host(options);

    struct Ramp {
        std::int32_t start, step;
    };
    const Ramp ramps[4] = {{0x123456, 1}, {-5, 3}, {0x7FFF00, 0x1001}, {-0x800000, -7}};
    {
        auto parts = host.Plane().Lock();
        for (unsigned ch = 0; ch < 4; ++ch)
            parts->audio.SetInputSource(
                ch, std::make_shared<RampSource>(ramps[ch].start, ramps[ch].step));
        parts->audio.SetDsdInputSource(0, std::make_shared<DsdPatternSource>(0x11));
        parts->audio.SetDsdInputSource(1, std::make_shared<DsdPatternSource>(0xF0));
    }
    host.Setup({e->AlternateSetting, rate % 48000 == 0, 0x03, 0x00,
                static_cast<std::uint8_t>(dsd ? 0x03 : 0)});

    const auto packets = host.Stream(kMicroframesPerSecond);
    const std::uint32_t block = 4;
    std::uint64_t total = 0;
    std::uint64_t frame = 0; // index of the next frame of the input signals
    for (std::size_t i = 0; i < packets.size(); ++i) {
        const InPacket& p = packets[i];
        ASSERT_EQ(p.answer.response, platform::usb::Response::Ack);
        ASSERT_EQ(p.Header() & 0xFFFF, kIsoSignature);
        ASSERT_EQ(p.Status(), 0u);
        const std::uint32_t d = p.Blocks(block);
        ASSERT_EQ(p.bytes.size(), 4 * (1 + d * block));
        ASSERT_GE(d, 1u) << "packet " << i;
        ASSERT_LE(d, e->MaxFramesPerMicroframe) << "packet " << i;
        if (i + 1 < packets.size()) {
            ASSERT_EQ(packets[i + 1].Counter(), static_cast<std::uint8_t>(p.Counter() + d));
        }
        for (std::uint32_t b = 0; b < d; ++b, ++frame) {
            for (unsigned q = 0; q < block; ++q) {
                const std::uint32_t got = p.Quadlet(1 + b * block + q);
                std::uint32_t want;
                if (dsd) {
                    // Port q / 2, bytes 8 x frame + 4 x (q % 2) on, first byte on top.
                    const std::uint8_t start = q < 2 ? 0x11 : 0xF0;
                    const std::uint64_t byte = 8 * frame + 4 * (q % 2);
                    want = 0;
                    for (unsigned k = 0; k < 4; ++k)
                        want = want << 8 | DsdPatternSource::Value(start, byte + k);
                } else {
                    want = I2sQuadlet(RampSource::Value(ramps[q].start, ramps[q].step, frame));
                }
                ASSERT_EQ(got, want) << "packet " << i << " block " << b << " quadlet " << q;
            }
        }
        total += d;
    }
    // rate x (1 + ppm / 10^6) frames in one second, within one frame.
    const std::int64_t fps = ZentorFrameRate(rate);
    const std::int64_t scaled = static_cast<std::int64_t>(total) * 1000000 - fps * (1000000 + ppm);
    EXPECT_LE(std::abs(scaled), 1000000) << "total " << total;
}

std::vector<RateRun> AllRates() {
    std::vector<RateRun> runs;
    for (const auto& e : kZentorRateTable)
        for (std::int32_t ppm : {0, 1000, -1000})
            runs.push_back({e.Rate, ppm});
    return runs;
}

INSTANTIATE_TEST_SUITE_P(EveryRate, IsoInOneSecond, testing::ValuesIn(AllRates()),
                         [](const testing::TestParamInfo<RateRun>& info) {
                             const auto& r = info.param;
                             return std::to_string(r.rate) + "Hz_" +
                                    (r.ppm < 0 ? "minus" : "plus") +
                                    std::to_string(std::abs(r.ppm)) + "ppm";
                         });

// Per-packet frame counts at 44100 Hz (5.5125 a microframe) follow from bus time alone.
TEST(IsoIn, FramesPerMicroframeFollowTheClockExactly) {
    ScriptedHost host;
    host.Setup({1, false, 0x01, 0x00});
    const auto packets = host.Stream(80);
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < packets.size(); ++i) {
        total += packets[i].Blocks(2);
        EXPECT_EQ(total, (i + 1) * 44100 / 8000) << i;
    }
}

TEST(IsoIn, InputsWithoutASourceCarrySilenceOrTheDsdIdlePattern) {
    ScriptedHost host;
    host.Setup({5, false, 0x03, 0x00, 0x02}); // port 0 PCM, port 1 DSD
    for (const auto& p : host.Stream(16)) {
        for (std::uint32_t b = 0; b < p.Blocks(4); ++b) {
            EXPECT_EQ(p.Quadlet(1 + 4 * b), I2sQuadlet(0));
            EXPECT_EQ(p.Quadlet(2 + 4 * b), I2sQuadlet(0));
            EXPECT_EQ(p.Quadlet(3 + 4 * b), 0x96969696u);
            EXPECT_EQ(p.Quadlet(4 + 4 * b), 0x96969696u);
        }
    }
}

TEST(IsoIn, WithoutTheStreamingBitPacketsCarryOnlyTheHeaderUntilTheHostSetsIt) {
    ScriptedHost host;
    StreamSetup setup{1, true, 0x01, 0x00};
    setup.dataOn = false;
    host.Setup(setup);
    const auto idle = host.Stream(16);
    for (const auto& p : idle) {
        EXPECT_EQ(p.bytes.size(), 4u);
        EXPECT_EQ(p.Counter(), idle.front().Counter());
        EXPECT_EQ(p.Header() & 0xFFFF, kIsoSignature);
    }
    // Data flows from the microframe in which the command sets the bit.
    host.SendCommand(kCmdRegister, {reg::kControl, 0, reg::kControlStreaming});
    const auto flowing = host.Stream(8);
    for (const auto& p : flowing) {
        EXPECT_EQ(p.Blocks(2), 6u);
        EXPECT_EQ(p.Status(), 0u);
    }
    host.SendCommand(kCmdRegister, {reg::kControl, 0, 0});
    EXPECT_EQ(host.Stream(1).front().bytes.size(), 4u);
}

TEST(IsoIn, FramesTheHostDoesNotCollectOverflowTheInputFifo) {
    ScriptedHost host; // input FIFO: 4 x 7 frames at 48 kHz
    host.Plane().Lock()->audio.SetInputSource(0, std::make_shared<RampSource>(0, 1));
    host.Setup({1, true, 0x01, 0x00});
    const auto before = host.Stream(4);
    host.Advance(10); // ten microframes without IN tokens: 66 frames, 38 too many
    const auto after = host.Stream(6);
    EXPECT_EQ(after[0].Status(), iso_status::kInFifoFull);
    EXPECT_EQ(after[1].Status(), 0u);
    // The backlog goes out at the most frames a packet may carry, the counter unbroken.
    EXPECT_EQ(after[0].Blocks(2), 7u);
    EXPECT_EQ(after[0].Counter(), static_cast<std::uint8_t>(before[3].Counter() + 6));
    // The first frame after the gap is 38 frames later than the last one before it.
    const std::int32_t last = I2sSample(before[3].Quadlet(1 + 5 * 2));
    EXPECT_EQ(I2sSample(after[0].Quadlet(1)), last + 1 + 38);
    EXPECT_EQ(host.Plane().Lock()->audio.Stats().inFramesLost, 38u);
}

TEST(IsoIn, APacketTooSmallForTheReadyFramesCarriesWhatFitsAndTheRestWaits) {
    ScriptedHost host;
    host.Setup({1, true, 0x03, 0x00}); // 4 quadlets a block, 6 frames a microframe
    // Three frames a packet fit: the backlog grows by three a microframe until the 28-frame
    // FIFO overflows in the ninth microframe (6 + 3 x 8 = 30 frames ready).
    const auto packets = host.Stream(12, 4 * (1 + 3 * 4));
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].Blocks(4), 3u);
        EXPECT_EQ(packets[i].Status(), i >= 8 ? iso_status::kInFifoFull : 0u) << i;
    }
    EXPECT_GT(host.Plane().Lock()->audio.Stats().inPacketsShort, 0u);
    std::vector<std::uint8_t> tiny(2);
    EXPECT_EQ(host.Plane().AudioIn(host.CurrentFrame(), host.CurrentMicroframe(), tiny).response,
              platform::usb::Response::Error);
}

// Each IN fault switch: four good packets, the fault, then good packets again.
TEST(IsoFaults, EachSwitchDistortsThePacketsItPromises) {
    struct Case {
        const char* what;
        IsoFault fault;
    };
    const Case cases[] = {
        {"drop", {IsoFaultKind::DropPacket}},
        {"bad signature", {IsoFaultKind::BadSignature}},
        {"counter jump", {IsoFaultKind::CounterJump, 3}},
        {"status bits",
         {IsoFaultKind::StatusBits, iso_status::kOutFifoOverrun | iso_status::kInFifoFull}},
        {"zero length", {IsoFaultKind::ZeroLength, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        host.Plane().Lock()->audio.SetInputSource(0, std::make_shared<RampSource>(0, 1));
        host.Setup({1, true, 0x01, 0x00}); // 6 frames a microframe
        const auto before = host.Stream(4);
        host.Plane().Lock()->audio.ArmFault(c.fault);
        const auto hit = host.Stream(c.fault.packets);
        const auto after = host.Stream(3);
        const InPacket& last = before.back();
        const std::uint8_t expected = static_cast<std::uint8_t>(last.Counter() + 6);
        switch (c.fault.kind) {
        case IsoFaultKind::DropPacket:
            EXPECT_EQ(hit[0].answer.response, platform::usb::Response::NoResponse);
            EXPECT_EQ(after[0].Counter(), static_cast<std::uint8_t>(expected + 6)); // 6 frames gone
            EXPECT_EQ(I2sSample(after[0].Quadlet(1)), I2sSample(last.Quadlet(11)) + 7);
            break;
        case IsoFaultKind::BadSignature:
            EXPECT_EQ(hit[0].Header() & 0xFFFF, 0x5555u);
            EXPECT_EQ(hit[0].Counter(), expected);
            EXPECT_EQ(hit[0].Blocks(2), 6u);
            break;
        case IsoFaultKind::CounterJump:
            EXPECT_EQ(hit[0].Counter(), static_cast<std::uint8_t>(expected + 3));
            EXPECT_EQ(after[0].Counter(), static_cast<std::uint8_t>(hit[0].Counter() + 6));
            break;
        case IsoFaultKind::StatusBits:
            EXPECT_EQ(hit[0].Status(), iso_status::kOutFifoOverrun | iso_status::kInFifoFull);
            EXPECT_EQ(after[0].Status(), 0u);
            break;
        case IsoFaultKind::ZeroLength:
            EXPECT_EQ(hit[0].answer.length, 0u);
            EXPECT_EQ(hit[1].answer.length, 0u);
            // Nothing is lost: the backlog follows with an unbroken counter and signal.
            EXPECT_EQ(after[0].Counter(), expected);
            EXPECT_EQ(after[0].Blocks(2), 7u);
            EXPECT_EQ(I2sSample(after[0].Quadlet(1)), I2sSample(last.Quadlet(11)) + 1);
            break;
        default:
            break;
        }
        for (const auto& p : after)
            EXPECT_EQ(p.Header() & 0xFFFF, kIsoSignature);
    }
}

TEST(IsoFaults, ADeviceThatStopsProducingSendsHeadersWithAFrozenCounter) {
    ScriptedHost host;
    host.Setup({1, true, 0x01, 0x00});
    host.Stream(4);
    host.Plane().Lock()->audio.SetProducing(false);
    const auto stopped = host.Stream(8);
    for (const auto& p : stopped) {
        EXPECT_EQ(p.bytes.size(), 4u);
        EXPECT_EQ(p.Counter(), stopped.front().Counter());
    }
    host.Plane().Lock()->audio.SetProducing(true);
    EXPECT_EQ(host.Stream(2).back().Blocks(2), 6u);
}

// The host may be answered for a microframe just before the one at which the data gate opened
// (its transfer was scheduled earlier): nothing was produced for it, and nothing is lost.
TEST(IsoIn, APacketForAMicroframeBeforeTheGateOpenedSendsNothingAndLosesNothing) {
    AudioEngine engine;
    RegisterFile registers;
    registers.Write(reg::kPortEnables, 0x0303);
    engine.Configure(100, 1, registers);
    registers.Write(reg::kControl, reg::kControlStreaming);
    engine.Configure(200, 1, registers);

    std::vector<std::uint8_t> packet(1024);
    const auto early = engine.InPacket(198, packet);
    EXPECT_EQ(early.length, 4u) << "the header alone";
    EXPECT_EQ(engine.Stats().inFramesLost, 0u);
    EXPECT_EQ(engine.Stats().inDataBlocks, 0u);
    for (BusMicroframe m = 200; m < 208; ++m)
        engine.InPacket(m, packet);
    EXPECT_EQ(engine.Stats().inFramesLost, 0u);
    EXPECT_EQ(engine.Stats().inDataBlocks, 44u) << "one millisecond at 44.1 kHz";
}

} // namespace
} // namespace peers::quintara::test
