// End to end: an ASIO host loads the real ASIO driver through COM and plays and records
// through the real kernel driver and the emulated interface, with the stand-in service.
// Every sample is checked: the interface's inputs carry counters that name their channel and
// frame, and the host plays counters of its own.
#include <cstring>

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
        LONG size;
    } cases[] = {
        // A host that takes both requests may act on the reset (3010) before 3011 is read;
        // its new buffers then flush 3011, so each request is shown with a host that takes
        // only that one.
        {"buffer-size change", {true, false, true, 2}, true, 192},
        {"reset only", {true, true, false, 2}, false, 96},
    };
    ASSERT_TRUE(ServeInterface());
    ULONG rate = 96000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HostProgram(
            [&](AsioHost& host) {
                ASSERT_EQ(host.Driver()->init(nullptr), ASIOTrue);
                ASSERT_EQ(host.CreateBuffers(Layout{{2}, {0}}, 96), ASE_OK);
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
                EXPECT_EQ(host.BufferSize(), c.size);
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

TEST_F(AsioHostTest, DsdHalvesCarryTheBytesInStreamOrder) {
    ASSERT_TRUE(ServeInterface());
    std::vector<LONG> recorded;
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
                word |= static_cast<ULONG>((0x80 + 4 * n + k) & 0xFF) << (8 * k);
            return static_cast<LONG>(word);
        });
        host.Record(0, 44100 * 2);
        ASSERT_EQ(host.CreateBuffers(Layout{{0}, {0}}, 2048), ASE_OK);
        ASSERT_EQ(host.Start(), ASE_OK);
        Sleep(1000);
        ASSERT_EQ(host.Stop(), ASE_OK);
        const auto log = host.SwitchLog();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[2].second, 2u * 2048) << "positions in host samples";
        recorded = host.Recorded(0);
    });
    // The input's bytes count up by one through both halves.
    std::vector<UCHAR> bytes(recorded.size() * 4);
    std::memcpy(bytes.data(), recorded.data(), bytes.size());
    size_t i = 0;
    // Silence (0x96) and the start of the stream before the pattern runs.
    while (i + 1 < bytes.size() && bytes[i + 1] != static_cast<UCHAR>(bytes[i] + 1))
        ++i;
    const size_t first = i;
    while (i + 1 < bytes.size() && bytes[i + 1] == static_cast<UCHAR>(bytes[i] + 1))
        ++i;
    EXPECT_GT(i - first, 40u * 256) << "a second of input in order";
    const auto& played = dsdPlayed_->Bytes();
    i = 0;
    while (i < played.size() && played[i] != 0x80)
        ++i;
    const size_t start = i;
    while (i + 1 < played.size() && played[i + 1] == static_cast<UCHAR>(played[i] + 1))
        ++i;
    EXPECT_GT(i - start, 40u * 256) << "the host's bytes reach the interface in order";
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
