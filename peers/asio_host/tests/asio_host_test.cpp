// End to end: an ASIO host loads the real ASIO driver through COM and plays and records
// through the real kernel driver and the emulated interface, with the stand-in service.
// Every sample is checked: the interface's inputs carry counters that name their channel and
// frame, and the host plays counters of its own.
#include <algorithm>
#include <cstring>
#include <span>

#include "asio/tests/asio_machine.h"
#include "lib/zentor/zentor_client.h"
#include "peers/asio_host/installed_drivers.h"
#include "peers/quintara/audio_capture.h"
#include "peers/quintara/dsd_source.h"
#include "peers/quintara/signal_source.h"

namespace asio_test {
namespace {

using peers::asio_host::AsioHost;
using peers::asio_host::HostSupport;
using peers::asio_host::Layout;
using peers::quintara::CounterSource;

constexpr UCHAR kInLeft = 0x21; // I2S input 1 (ASIO inputs 2 and 3)
constexpr UCHAR kInRight = 0x31;
constexpr UCHAR kPlayLeft = 0x41; // played on I2S output 0 (ASIO outputs 0 and 1)
constexpr UCHAR kPlayRight = 0x51;

LONG Played(UCHAR tag, ULONGLONG n) {
    return static_cast<LONG>(static_cast<ULONG>(CounterSource::Value(tag, n)) << 8);
}

// The number of recorded words, from the first of the tag on, that continue its counter.
size_t CountersInOrder(const std::vector<LONG>& words, UCHAR tag) {
    size_t i = 0;
    while (i < words.size() && static_cast<ULONG>(words[i]) >> 24 != tag)
        ++i;
    const size_t first = i;
    for (; i < words.size(); ++i) {
        const ULONG word = static_cast<ULONG>(words[i]);
        const ULONG expected = ((static_cast<ULONG>(words[first]) >> 8) + (i - first)) & 0xFFFF;
        if (word >> 24 != tag || ((word >> 8) & 0xFFFF) != expected || (word & 0xFF) != 0)
            break;
    }
    return i - first;
}

// A byte pattern that repeats every 251 bytes (a prime: it divides no half buffer of whole
// 8-byte DSD frames).
UCHAR Period251(ULONGLONG n) {
    return static_cast<UCHAR>(n % 251);
}

class Period251Source final : public peers::quintara::DsdSource {
public:
    void Render(std::uint64_t first, std::span<std::uint8_t> out) override {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = Period251(first + i);
    }
};

// The longest run of bytes that follow the pattern from one to the next.
size_t Period251Run(const std::vector<UCHAR>& bytes) {
    size_t longest = 0, run = 0;
    for (size_t i = 1; i < bytes.size(); ++i) {
        run = bytes[i] == Period251(bytes[i - 1] + 1ull) ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class AsioHostTest : public AsioMachineTest {
protected:
    driver_test::QuintaraConfig Interface() {
        driver_test::QuintaraConfig config = driver_test::ApplicationDevice();
        config.signals.inputs.push_back({2, std::make_shared<CounterSource>(kInLeft)});
        config.signals.inputs.push_back({3, std::make_shared<CounterSource>(kInRight)});
        config.signals.outputs.push_back({0, played_});
        config.signals.dsdInputs.push_back(
            {0, std::make_shared<peers::quintara::DsdPatternSource>(0x10)});
        config.signals.dsdOutputs.push_back({0, dsdPlayed_});
        return config;
    }
    bool ServeInterface() {
        return PlugAndServe(Interface(), {}) && CallExport("DllRegisterServer") == S_OK;
    }
    // The frames the interface played on output 0 from the first host frame on, in order.
    size_t PlayedInOrder() {
        const auto& samples = played_->Samples();
        size_t f = 0;
        while (f < played_->Frames() && (samples[2 * f] >> 16 & 0xFF) != kPlayLeft)
            ++f;
        const size_t first = f;
        const ULONG start = static_cast<ULONG>(samples[2 * f]) & 0xFFFF;
        for (; f < played_->Frames(); ++f) {
            const ULONG n = static_cast<ULONG>(start + f - first);
            if (samples[2 * f] != CounterSource::Value(kPlayLeft, n) ||
                samples[2 * f + 1] != CounterSource::Value(kPlayRight, n))
                break;
        }
        return f - first;
    }

    std::shared_ptr<peers::quintara::MemoryCapture> played_ =
        std::make_shared<peers::quintara::MemoryCapture>();
    std::shared_ptr<peers::quintara::MemoryByteCapture> dsdPlayed_ =
        std::make_shared<peers::quintara::MemoryByteCapture>();
};

TEST_F(AsioHostTest, TenSecondsAt256FramesArriveBitExactWithNoSwitchMissed) {
    ASSERT_TRUE(ServeInterface());
    constexpr size_t kWords = 10 * 48000;
    ULONG switches = 0;
    std::vector<LONG> left, right;
    std::vector<std::pair<LONG, ULONGLONG>> log;
    Run(u"host.exe", [&] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        {
            const auto drivers = peers::asio_host::InstalledDrivers();
            EXPECT_EQ(drivers.size(), 1u);
            AsioHost host;
            EXPECT_EQ(host.Load(drivers.at(0).clsid), S_OK);
            EXPECT_EQ(host.Driver()->init(nullptr), ASIOTrue);
            host.Play(0, [](ULONGLONG n) { return Played(kPlayLeft, n); });
            host.Play(1, [](ULONGLONG n) { return Played(kPlayRight, n); });
            host.Record(2, kWords);
            host.Record(3, kWords);
            EXPECT_EQ(host.CreateBuffers(Layout{{2, 3}, {0, 1}}, 256), ASE_OK);
            EXPECT_EQ(host.Start(), ASE_OK);
            Sleep(10000);
            EXPECT_EQ(host.Stop(), ASE_OK);
            switches = host.Switches();
            left = host.Recorded(2);
            right = host.Recorded(3);
            log = host.SwitchLog();
        }
        CoUninitialize();
        return 0u;
    });
    // 48000 frames a second in switches of 256 frames, and the two of the prefill.
    EXPECT_GE(switches, 1875u + 2 - 2);
    EXPECT_LE(switches, 1875u + 2 + 2);
    EXPECT_EQ(MissedAsioSwitches(), 0u);
    ASSERT_FALSE(log.empty());
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].second, 256 * i) << "the sample position advances by the buffer";
    EXPECT_GT(CountersInOrder(left, kInLeft), kWords - 2 * 256 - 48 * 10);
    EXPECT_GT(CountersInOrder(right, kInRight), kWords - 2 * 256 - 48 * 10);
    EXPECT_GT(PlayedInOrder(), 9u * 48000) << "every frame the host played, in order";
    EXPECT_EQ(Usage().enabledAsioChannels, 0);
}

TEST_F(AsioHostTest, ARateChangeByAnotherClientMakesTheHostStartOver) {
    struct Case {
        const char* what;
        HostSupport support;
        bool sizeChange;
        LONG before, after;
    } cases[] = {
        // Each request shown with a host that takes only that one (a host taking both is
        // below).
        {"buffer-size change", {true, false, true, 2}, true, 96, 192},
        {"reset only", {true, true, false, 2}, false, 192, 192},
    };
    ASSERT_TRUE(ServeInterface());
    ULONG rate = 96000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostProgram(
            [&](AsioHost& host) {
                ASSERT_EQ(host.Driver()->init(nullptr), ASIOTrue);
                ASSERT_EQ(host.CreateBuffers(Layout{{2}, {0}}, c.before), ASE_OK);
                ASSERT_EQ(host.Start(), ASE_OK);
                ASSERT_TRUE(AsioHost::WaitFor([&] { return host.Switches() >= 10; }, 1000));
                ZentorClient other;
                ASSERT_EQ(other.Open(ZENTOR_INTERFACE_GUID_STRING, true, false), 0u);
                EXPECT_EQ(other.SetSampleRate(rate, kZentorReplyTimeoutMs), 0u);
                EXPECT_TRUE(AsioHost::WaitFor(
                    [&] {
                        return (c.sizeChange ? host.BufferSizeChangesDone() : host.ResetsDone()) >=
                               1;
                    },
                    3000));
                EXPECT_EQ(host.BufferSize(), c.after);
                const ULONG after = host.Switches();
                EXPECT_TRUE(AsioHost::WaitFor([&] { return host.Switches() >= after + 10; }, 1000))
                    << "switching again after stop, dispose, create and start";
                // 3010 asks for a reset when the host takes one, 3011 for a buffer-size change
                // when the host takes one (else for a reset).
                const auto messages = host.Messages();
                EXPECT_EQ(std::count(messages.begin(), messages.end(), kAsioResetRequest) > 0,
                          !c.sizeChange);
                EXPECT_EQ(std::count(messages.begin(), messages.end(), kAsioBufferSizeChange) > 0,
                          c.sizeChange);
            },
            c.support);
        rate = 48000;
    }
    EXPECT_EQ(MissedAsioSwitches(), 0u);
}

// A host that takes both requests and starts over on the reset (3010) before the 3011 of the
// same rate change has come: its new buffers are created at its old size, and the driver then
// still asks it for the buffer-size change, so it ends at the new rate's preferred size.
TEST_F(AsioHostTest, AHostThatResetsOnTheFirstRequestStillGetsTheNewSize) {
    asio_test::StandInOptions options;
    options.rate = 96000;
    options.rateChangedDelayMs = 20; // 3011 comes while the host starts over
    ASSERT_TRUE(PlugAndServe(Interface(), options) && CallExport("DllRegisterServer") == S_OK);
    HostSupport support;
    support.startOverPauseMs = 100;
    HostProgram(
        [&](AsioHost& host) {
            ASSERT_EQ(host.Driver()->init(nullptr), ASIOTrue);
            ASSERT_EQ(host.CreateBuffers(Layout{{2}, {0}}, 192), ASE_OK);
            ASSERT_EQ(host.Start(), ASE_OK);
            ASSERT_TRUE(AsioHost::WaitFor([&] { return host.Switches() >= 10; }, 1000));
            ZentorClient other;
            ASSERT_EQ(other.Open(ZENTOR_INTERFACE_GUID_STRING, true, false), 0u);
            EXPECT_EQ(other.SetSampleRate(48000, kZentorReplyTimeoutMs), 0u);
            EXPECT_TRUE(AsioHost::WaitFor([&] { return host.ResetsDone() >= 1; }, 3000));
            EXPECT_TRUE(AsioHost::WaitFor([&] { return host.BufferSizeChangesDone() >= 1; }, 3000))
                << "the size change after the reset";
            EXPECT_EQ(host.BufferSize(), 96) << "the preferred size at 48 kHz";
            const ULONG after = host.Switches();
            EXPECT_TRUE(AsioHost::WaitFor([&] { return host.Switches() >= after + 10; }, 1000));
        },
        support);
    EXPECT_EQ(MissedAsioSwitches(), 0u);
}

// DSD in both directions at the driver's preferred size (88 frames, 704 bytes a half): the
// host's bytes and the input's follow each other without a gap across every switch. Both
// patterns repeat every 251 bytes, which divides no half, so a half lost, repeated or swapped
// breaks the run. A host that ignores getBufferSize and asks for 2048 samples (32 frames, less
// than the millisecond the kernel driver can switch) is refused.
TEST_F(AsioHostTest, DsdHalvesCarryTheBytesInStreamOrder) {
    driver_test::QuintaraConfig config = Interface();
    config.signals.dsdInputs.clear();
    config.signals.dsdInputs.push_back({0, std::make_shared<Period251Source>()});
    ASSERT_TRUE(PlugAndServe(config, {}) && CallExport("DllRegisterServer") == S_OK);
    std::vector<LONG> recorded;
    LONG size = 0;
    HostProgram([&](AsioHost& host) {
        ASIOIoFormat format{};
        format.FormatType = kASIODSDFormat;
        ASSERT_EQ(host.Driver()->init(nullptr), ASIOTrue);
        ASSERT_EQ(host.Driver()->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
        // The service's notifications of the new rate follow its reply; had they come only
        // after the buffers, start would ask this host to start over.
        Sleep(100);
        host.Play(0, [](ULONGLONG n) {
            ULONG word = 0;
            for (ULONG k = 0; k < 4; ++k)
                word |= static_cast<ULONG>(Period251(4 * n + k)) << (8 * k);
            return static_cast<LONG>(word);
        });
        host.Record(0, 44100 * 2);
        EXPECT_EQ(host.CreateBuffers(Layout{{0}, {0}}, 2048), ASE_InvalidParameter);
        LONG min = 0, max = 0, granularity = 0;
        ASSERT_EQ(host.Driver()->getBufferSize(&min, &max, &size, &granularity), ASE_OK);
        ASSERT_EQ(host.CreateBuffers(Layout{{0}, {0}}, size), ASE_OK);
        ASSERT_EQ(host.Start(), ASE_OK);
        Sleep(1000);
        ASSERT_EQ(host.Stop(), ASE_OK);
        const auto log = host.SwitchLog();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[2].second, 2u * size) << "positions in host samples";
        recorded = host.Recorded(0);
    });
    ASSERT_EQ(size, 88 * 64);
    ASSERT_NE((size / 8) % 251, 0) << "the period divides no half";
    const size_t half = static_cast<size_t>(size) / 64 * 8;
    std::vector<UCHAR> bytes(recorded.size() * 4);
    std::memcpy(bytes.data(), recorded.data(), bytes.size());
    ASSERT_GT(bytes.size(), 300000u);
    EXPECT_GE(Period251Run(bytes) + 4 * half, bytes.size())
        << "after the first halves every byte of input in order";
    EXPECT_GT(Period251Run(dsdPlayed_->Bytes()), 300000u)
        << "the host's bytes reach the interface in order";
}

TEST_F(AsioHostTest, AHostKilledMidStreamLeavesNothingBound) {
    ASSERT_TRUE(ServeInterface());
    const size_t mdlsBefore = DriverMdls(port_);
    Run(u"host.exe", [&] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        auto* host = new AsioHost();
        EXPECT_EQ(host->Load(QUINTARA_ASIO_CLSID), S_OK);
        EXPECT_EQ(host->Driver()->init(nullptr), ASIOTrue);
        EXPECT_EQ(host->CreateBuffers(Layout{{0, 1}, {0, 1}}, 256), ASE_OK);
        EXPECT_EQ(host->Start(), ASE_OK);
        Sleep(500);
        ExitProcess(9); // no stop, no dispose, no release
        return 0u;
    });
    EXPECT_EQ(Usage().enabledAsioChannels, 0);
    EXPECT_EQ(Usage().asioClients, 0);
    // The driver posts 3004 three seconds after its ASIO client went, and the service stops.
    const LONGLONG gone = NowMs();
    EXPECT_TRUE(WaitForState(ZENTOR_STREAMING_STATE_READY, 5000));
    EXPECT_GE(NowMs() - gone, 2900);
    EXPECT_EQ(DriverMdls(port_), mdlsBefore)
        << "the page and every buffer unlocked, streams stopped";
}

} // namespace
} // namespace asio_test
