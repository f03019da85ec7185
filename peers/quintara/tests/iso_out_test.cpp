// Isochronous OUT: packets fill the output FIFO, the device plays it at its own clock into
// the captures, and the IN headers report an empty FIFO, underruns and overruns. Malformed
// OUT packets are counted; DSD outputs play their bytes and the idle pattern.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "scripted_host.h"

namespace peers::quintara::test {
namespace {

constexpr std::int32_t kLeftStart = 0x200000;
constexpr std::int32_t kRightStart = -0x300000;

std::int32_t LeftSample(std::uint64_t n) {
    return RampSource::Value(kLeftStart, 1, n);
}
std::int32_t RightSample(std::uint64_t n) {
    return RampSource::Value(kRightStart, -3, n);
}

// A host that sends as many frames as the IN packets reported, `latency` microframes later,
// as a driver does (no feedback endpoint), with ramps on output port 0.
class PlayingHost {
public:
    explicit PlayingHost(ScriptedHost& host, std::size_t latency = 16)
        : host_(host), latency_(latency) {}

    std::vector<InPacket> Run(BusMicroframe microframes, bool send = true, int extraBlocks = 0) {
        return host_.Stream(
            microframes, 1024,
            [&](BusMicroframe) {
                std::uint32_t d = 0;
                if (!counts_.empty() && counts_.size() >= latency_) {
                    if (send)
                        d = counts_.front() + static_cast<std::uint32_t>(extraBlocks);
                    counts_.pop_front();
                }
                std::vector<std::uint32_t> q;
                for (std::uint32_t b = 0; b < d; ++b, ++next_) {
                    q.push_back(I2sQuadlet(LeftSample(next_)));
                    q.push_back(I2sQuadlet(RightSample(next_)));
                }
                return OutPacketBytes(d, q);
            },
            [&](const InPacket& p) { counts_.push_back(p.Blocks(2)); });
    }
    std::uint64_t Sent() const { return next_; }

private:
    ScriptedHost& host_;
    std::size_t latency_;
    std::deque<std::uint32_t> counts_;
    std::uint64_t next_ = 0;
};

TEST(IsoOut, PlaybackReachesTheCaptureBitExactAndTheFifoStaysQuiet) {
    for (std::uint32_t rate : {44100u, 48000u}) {
        SCOPED_TRACE(rate);
        DataPlaneOptions options;
        options.audio.clockPpm = 250;
        ScriptedHost host(options);
        auto capture = std::make_shared<MemoryCapture>();
        host.Plane().Lock()->audio.SetOutputCapture(0, capture);
        host.Setup({1, rate == 48000, 0x01, 0x01});
        PlayingHost player(host);
        const auto packets = player.Run(4000);

        // Before the first OUT data the device reports its FIFO empty; afterwards nothing.
        EXPECT_EQ(packets[1].Status(), iso_status::kOutFifoEmpty);
        for (std::size_t i = 40; i < packets.size(); ++i)
            ASSERT_EQ(packets[i].Status(), 0u) << i;

        // Half a second, less the 2 ms the host lags and the FIFO's start level.
        ASSERT_GT(capture->Frames(), rate / 2 - 3 * rate / 1000);
        for (std::size_t n = 0; n < capture->Frames(); ++n) {
            ASSERT_EQ(capture->Left(n), LeftSample(n)) << n;
            ASSERT_EQ(capture->Right(n), RightSample(n)) << n;
        }
        auto parts = host.Plane().Lock();
        const AudioStats& s = parts->audio.Stats();
        EXPECT_EQ(s.dacUnderruns, 0u);
        EXPECT_EQ(s.outOverrunFrames, 0u);
        EXPECT_EQ(s.outLengthErrors + s.outBadSignature + s.outQuadletErrors, 0u);
        // What was sent and not played yet is in the FIFO.
        EXPECT_EQ(s.outDataBlocks, player.Sent());
        EXPECT_EQ(capture->Frames() + parts->audio.OutputFifoLevel(), player.Sent());
    }
}

TEST(IsoOut, AHostThatStopsSendingCausesAnUnderrunAndSilence) {
    ScriptedHost host;
    auto capture = std::make_shared<MemoryCapture>();
    host.Plane().Lock()->audio.SetOutputCapture(0, capture);
    host.Setup({1, true, 0x01, 0x01});
    PlayingHost player(host);
    player.Run(200);
    const std::size_t played = capture->Frames();
    const auto silent = player.Run(100, false);
    std::uint32_t seen = 0;
    for (const auto& p : silent)
        seen |= p.Status();
    EXPECT_EQ(seen, iso_status::kOutFifoUnderrun | iso_status::kOutFifoEmpty);
    EXPECT_EQ(host.Plane().Lock()->audio.Stats().dacUnderruns, 1u);
    // The ramp plays to its last frame sent, then the output is silent.
    ASSERT_GT(capture->Frames(), played);
    std::size_t n = 0;
    while (n < capture->Frames() && n < player.Sent()) {
        ASSERT_EQ(capture->Left(n), LeftSample(n));
        ++n;
    }
    ASSERT_LT(n, capture->Frames());
    for (; n < capture->Frames(); ++n)
        ASSERT_EQ(capture->Left(n), 0);
}

TEST(IsoOut, AHostThatSendsTooMuchOverrunsTheFifo) {
    DataPlaneOptions options;
    options.audio.outputFifoFrames = 64;
    ScriptedHost host(options);
    host.Setup({1, true, 0x01, 0x01});
    PlayingHost player(host, 4);
    const auto packets = player.Run(100, true, 1); // one frame a microframe too many
    std::uint32_t seen = 0;
    for (const auto& p : packets)
        seen |= p.Status();
    EXPECT_TRUE(seen & iso_status::kOutFifoOverrun);
    EXPECT_FALSE(seen & iso_status::kOutFifoUnderrun);
    EXPECT_GT(host.Plane().Lock()->audio.Stats().outOverrunFrames, 0u);
}

TEST(IsoOut, MalformedOutPacketsAreCountedByWhatIsWrong) {
    std::vector<std::uint32_t> six(12, I2sQuadlet(5));
    std::vector<std::uint32_t> eight(16, I2sQuadlet(5));
    std::vector<std::uint32_t> unmarked(12, 0x00000005);
    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        std::uint64_t AudioStats::*counter;
        std::uint64_t taken; // data blocks that reach the FIFO
    };
    auto badSignature = OutPacketBytes(6, six);
    badSignature[0] = 0x55;
    auto shortPacket = OutPacketBytes(6, six);
    shortPacket.resize(shortPacket.size() - 8);
    const std::vector<Case> cases = {
        {"signature", badSignature, &AudioStats::outBadSignature, 0},
        {"length below the block count", shortPacket, &AudioStats::outLengthErrors, 5},
        {"two bytes", {0xAA, 0xAA}, &AudioStats::outLengthErrors, 0},
        {"more blocks than a microframe holds", OutPacketBytes(8, eight),
         &AudioStats::outTooManyBlocks, 8},
        {"quadlets without the marker", OutPacketBytes(6, unmarked), &AudioStats::outQuadletErrors,
         6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedHost host;
        host.Setup({1, true, 0x01, 0x01});
        const auto answer =
            host.Plane().AudioOut(host.CurrentFrame(), host.CurrentMicroframe(), c.packet);
        EXPECT_EQ(answer.response, platform::usb::Response::Ack);
        auto parts = host.Plane().Lock();
        EXPECT_GE(parts->audio.Stats().*c.counter, 1u);
        EXPECT_EQ(parts->audio.Stats().outDataBlocks, c.taken);
    }
}

TEST(IsoOut, AClearSlotPlaysSilenceAndIsNotMalformed) {
    ScriptedHost host;
    host.Setup({1, true, 0x01, 0x01});
    const std::vector<std::uint32_t> clear(12, 0);
    const auto answer = host.Plane().AudioOut(host.CurrentFrame(), host.CurrentMicroframe(),
                                              OutPacketBytes(6, clear));
    EXPECT_EQ(answer.response, platform::usb::Response::Ack);
    auto parts = host.Plane().Lock();
    EXPECT_EQ(parts->audio.Stats().outQuadletErrors, 0u);
    EXPECT_EQ(parts->audio.Stats().outDataBlocks, 6u);
}

TEST(IsoOut, OutDataIsIgnoredWhileTheStreamingBitIsClear) {
    ScriptedHost host;
    StreamSetup setup{1, true, 0x01, 0x01};
    setup.dataOn = false;
    host.Setup(setup);
    PlayingHost player(host, 1);
    const auto packets = player.Run(20);
    auto parts = host.Plane().Lock();
    EXPECT_EQ(parts->audio.Stats().outDataBlocks, 0u);
    EXPECT_EQ(parts->audio.Stats().dacFramesPlayed, 0u);
    EXPECT_EQ(packets.back().Status(), 0u); // nothing plays, nothing is missed
}

TEST(IsoOut, DsdOutputsPlayTheirBytesAndTheIdlePatternOnUnderrun) {
    ScriptedHost host;
    auto capture = std::make_shared<MemoryByteCapture>();
    host.Plane().Lock()->audio.SetDsdOutputCapture(0, capture);
    host.Setup({5, false, 0x01, 0x01, 0x01}); // DSD64, 44100 blocks a second
    std::deque<std::uint32_t> counts;
    std::uint64_t byte = 0;
    auto quadlet = [&](std::uint64_t first) {
        std::uint32_t v = 0;
        for (unsigned k = 0; k < 4; ++k)
            v = v << 8 | DsdPatternSource::Value(0x3C, first + k);
        return v;
    };
    bool send = true;
    auto make = [&](BusMicroframe) {
        std::uint32_t d = 0;
        if (counts.size() >= 8) {
            d = send ? counts.front() : 0;
            counts.pop_front();
        }
        std::vector<std::uint32_t> q;
        for (std::uint32_t b = 0; b < d; ++b, byte += 8) {
            q.push_back(quadlet(byte));
            q.push_back(quadlet(byte + 4));
        }
        return OutPacketBytes(d, q);
    };
    auto watch = [&](const InPacket& p) { counts.push_back(p.Blocks(2)); };
    host.Stream(400, 1024, make, watch);
    send = false;
    host.Stream(100, 1024, make, watch);
    const auto& bytes = capture->Bytes();
    ASSERT_GT(bytes.size(), byte);
    for (std::uint64_t i = 0; i < byte; ++i)
        ASSERT_EQ(bytes[i], DsdPatternSource::Value(0x3C, i)) << i;
    for (std::uint64_t i = byte; i < bytes.size(); ++i)
        ASSERT_EQ(bytes[i], kDsdIdle) << i;
}

} // namespace
} // namespace peers::quintara::test
