// Audio through the channels of the real driver, as the service drives streaming: signals on
// the emulated inputs into ASIO rings (test bindings on the halves) in every mapping mode and
// into a KS capture stream, ASIO playback through the mixer's default routing to the emulated
// outputs, DSD both ways, and a virtual bus fed by the mixer. Every sample is checked: the
// interface's counter sources name their channel and frame.
#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "driver/stream/tests/channel_fixture.h"
#include "peers/quintara/audio_capture.h"
#include "peers/quintara/dsd_source.h"
#include "peers/quintara/signal_source.h"

namespace stream_test {
namespace {

using peers::quintara::CounterSource;

constexpr UCHAR kLeftTag = 0x21;  // I2S input 1, left
constexpr UCHAR kRightTag = 0x31; // I2S input 1, right
constexpr ULONG kRingSamples = 1 << 14;

// The tag and frame counter of a captured sample (the internal word holds the 24-bit sample
// in its top bits).
UCHAR TagOf(LONG sample) {
    return static_cast<UCHAR>(static_cast<ULONG>(sample) >> 24);
}
ULONG CounterOf(LONG sample) {
    return (static_cast<ULONG>(sample) >> 8) & 0xFFFF;
}

// Samples a ring holds from its start up to the first never-written (zero) one: every one of
// `tag`, their counters rising by one. The number checked.
size_t ExpectCounted(const std::vector<LONG>& ring, UCHAR tag) {
    size_t n = 0;
    for (; n < ring.size() && ring[n] != 0; ++n) {
        EXPECT_EQ(TagOf(ring[n]), tag) << "sample " << n;
        if (n > 0) {
            EXPECT_EQ(CounterOf(ring[n]), (CounterOf(ring[n - 1]) + 1) & 0xFFFF) << "sample " << n;
        }
        if (testing::Test::HasFailure())
            break;
    }
    return n;
}

// A KS stream's buffers: consecutive 4096-byte pieces of one block, handed out in order.
class TestKsBuffers : public KsBufferQueue {
public:
    explicit TestKsBuffers(size_t bytes) : data_(bytes) {}
    bool NextBuffer(UCHAR** data, ULONG* bytes) override {
        if (next_ + kPiece > data_.size())
            return false;
        *data = data_.data() + next_;
        *bytes = kPiece;
        return true;
    }
    void BufferDone() override { next_ += kPiece; }
    // The block as 32-bit samples, to fill for playback.
    LONG* Words() { return reinterpret_cast<LONG*>(data_.data()); }
    // The samples of the buffers handed back.
    std::vector<LONG> Samples() const {
        std::vector<LONG> samples(next_ / sizeof(LONG));
        std::memcpy(samples.data(), data_.data(), next_);
        return samples;
    }

private:
    static constexpr size_t kPiece = 4096;
    std::vector<UCHAR> data_;
    size_t next_ = 0;
};

class ChannelPathTest : public ChannelTest {
protected:
    // Plugs an interface configured by `configure` and runs `body` as the service with its
    // server handle bound to the device.
    void AsService(const std::function<void(driver_test::QuintaraConfig&)>& configure,
                   const std::function<void(Service&)>& body) {
        PlugDevice(configure);
        RunAsService([&](Service& service, HANDLE) { body(service); });
    }
    static void CounterInputs(driver_test::QuintaraConfig& config) {
        config.signals.inputs.push_back({2, std::make_shared<CounterSource>(kLeftTag)});
        config.signals.inputs.push_back({3, std::make_shared<CounterSource>(kRightTag)});
    }

    // The frames the interface played on output 0 from the first of tag 0x41 on: left and right
    // the counters 0x41 and 0x51 of a ring of `period` frames. The number checked.
    size_t ExpectPlayed(const peers::quintara::MemoryCapture& played, ULONG period) {
        EXPECT_EQ(Device(port_).Plane().Lock()->audio.Stats().outQuadletErrors, 0u);
        const auto& samples = played.Samples();
        size_t f = 0;
        while (f < played.Frames() && (samples[2 * f] >> 16 & 0xFF) != 0x41)
            ++f;
        const size_t first = f;
        for (; f < played.Frames() && (samples[2 * f] >> 16 & 0xFF) == 0x41; ++f) {
            const ULONG n = ULONG(f - first) % period;
            EXPECT_EQ(samples[2 * f], CounterSource::Value(0x41, n)) << "frame " << f;
            EXPECT_EQ(samples[2 * f + 1], CounterSource::Value(0x51, n)) << "frame " << f;
            if (testing::Test::HasFailure())
                break;
        }
        return f - first;
    }
};

struct ModeCase {
    ULONG mode;
    UCHAR left;
    UCHAR right;
};

// Input samples reach ASIO bit-exact, each half taking the quadlet its mapping mode names.
TEST_F(ChannelPathTest, CaptureReachesAsioInEveryMappingMode) {
    AsService(CounterInputs, [&](Service& service) {
        service.BringTo(kRunning);
        HwPort* input = Port(true, ZENTOR_PORT_TYPE_I2S, 1);
        for (const ModeCase& c :
             {ModeCase{0, kLeftTag, kRightTag}, ModeCase{1, kLeftTag, kLeftTag},
              ModeCase{2, kRightTag, kRightTag}, ModeCase{3, kRightTag, kLeftTag}}) {
            SCOPED_TRACE(c.mode);
            ZENTOR_CHANNEL_MAPPING_MODE mapping{ZENTOR_PORT_TYPE_I2S, 1, c.mode};
            ASSERT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, &mapping,
                           sizeof mapping),
                      0u);
            std::vector<LONG> left(kRingSamples), right(kRingSamples);
            Bind(input, 0, left);
            Bind(input, 1, right);
            Sleep(100);
            Unbind(input);
            EXPECT_GT(ExpectCounted(left, c.left), 4000u);
            EXPECT_GT(ExpectCounted(right, c.right), 4000u);
        }
    });
}

// A KS capture stream on a sound device of I2S input 1 gets both halves, frame by frame.
TEST_F(ChannelPathTest, CaptureReachesAKsStream) {
    AsService(CounterInputs, [&](Service& service) {
        ZENTOR_SOUND_DEVICE_CONFIG devices{};
        devices.CaptureCount = 1;
        devices.Capture[0].PortType = ZENTOR_PORT_TYPE_I2S;
        devices.Capture[0].PairCount = 1;
        devices.Capture[0].PortIndex[0] = 1;
        devices.Capture[0].EndpointId = 7;
        ASSERT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_SOUND_DEVICES, &devices, sizeof devices),
                  0u);
        service.BringTo(kRunning);
        SoundDevice* sound =
            Function().ChannelSet().FindSoundDevice(ZENTOR_SOUND_DEVICE_CAPTURE, 7);
        ASSERT_NE(sound, nullptr);
        ASSERT_EQ(sound->linkedCount, 1u);
        TestKsBuffers buffers(1 << 16);
        KsStreamLink link;
        const ULONG map[2] = {0, 1};
        ASSERT_EQ(link.Init(kKsSample32, 2, map, 2, 64, &buffers), STATUS_SUCCESS);
        KIRQL irql = Driver()->LockSpin();
        EXPECT_TRUE(sound->AddStreamLocked(&link));
        Driver()->UnlockSpin(irql);
        Sleep(100);
        irql = Driver()->LockSpin();
        sound->RemoveStreamLocked(&link);
        Driver()->UnlockSpin(irql);
        const std::vector<LONG> frames = buffers.Samples();
        std::vector<LONG> left, right;
        for (size_t i = 0; i + 1 < frames.size(); i += 2) {
            left.push_back(frames[i]);
            right.push_back(frames[i + 1]);
        }
        EXPECT_GT(ExpectCounted(left, kLeftTag), 3000u);
        EXPECT_GT(ExpectCounted(right, kRightTag), 3000u);
        EXPECT_EQ(link.BufferMisses(), 0u);
    });
}

// ASIO playback on I2S output 0 goes through the mixer's default routing (playback k to output
// k) to the interface's output 0 bit-exact, in the I2S quadlet format (nothing malformed).
TEST_F(ChannelPathTest, AsioPlaybackReachesTheOutputThroughTheMixer) {
    auto played = std::make_shared<peers::quintara::MemoryCapture>();
    AsService(
        [&](driver_test::QuintaraConfig& config) {
            config.signals.outputs.push_back({0, played});
        },
        [&](Service& service) {
            service.BringTo(kRunning);
            std::vector<LONG> left(4096), right(4096);
            for (ULONG n = 0; n < left.size(); ++n) {
                left[n] = static_cast<LONG>(CounterSource::Value(0x41, n) << 8);
                right[n] = static_cast<LONG>(CounterSource::Value(0x51, n) << 8);
            }
            HwPort* output = Port(false, ZENTOR_PORT_TYPE_I2S, 0);
            Bind(output, 0, left);
            Bind(output, 1, right);
            Sleep(300);
            Unbind(output);
            Sleep(100);
        });
    EXPECT_GT(ExpectPlayed(*played, 4096), 12000u)
        << "a quarter second and more, across the ring's wrap";
}

// A KS render stream on a sound device of I2S output 0 goes the same way: through the mixer's
// default routing to the interface's output 0, bit-exact.
TEST_F(ChannelPathTest, KsPlaybackReachesTheOutputThroughTheMixer) {
    constexpr ULONG kFrames = 1 << 14;
    auto played = std::make_shared<peers::quintara::MemoryCapture>();
    TestKsBuffers buffers(kFrames * 2 * sizeof(LONG));
    for (ULONG n = 0; n < kFrames; ++n) {
        buffers.Words()[2 * n] = static_cast<LONG>(CounterSource::Value(0x41, n) << 8);
        buffers.Words()[2 * n + 1] = static_cast<LONG>(CounterSource::Value(0x51, n) << 8);
    }
    KsStreamLink link;
    AsService(
        [&](driver_test::QuintaraConfig& config) {
            config.signals.outputs.push_back({0, played});
        },
        [&](Service& service) {
            ZENTOR_SOUND_DEVICE_CONFIG devices{};
            devices.RenderCount = 1;
            devices.Render[0].PortType = ZENTOR_PORT_TYPE_I2S;
            devices.Render[0].PairCount = 1;
            devices.Render[0].PortIndex[0] = 0;
            devices.Render[0].EndpointId = 9;
            ASSERT_EQ(
                Call(service.Server(), ZENTOR_IOCTL_SET_SOUND_DEVICES, &devices, sizeof devices),
                0u);
            service.BringTo(kRunning);
            SoundDevice* sound =
                Function().ChannelSet().FindSoundDevice(ZENTOR_SOUND_DEVICE_RENDER, 9);
            ASSERT_NE(sound, nullptr);
            ASSERT_EQ(sound->linkedCount, 1u);
            const ULONG map[2] = {0, 1};
            ASSERT_EQ(link.Init(kKsSample32, 2, map, 2, 64, &buffers), STATUS_SUCCESS);
            KIRQL irql = Driver()->LockSpin();
            EXPECT_TRUE(sound->AddStreamLocked(&link));
            Driver()->UnlockSpin(irql);
            Sleep(250);
            irql = Driver()->LockSpin();
            sound->RemoveStreamLocked(&link);
            Driver()->UnlockSpin(irql);
            Sleep(100);
        });
    EXPECT_GT(ExpectPlayed(*played, kFrames), 11000u);
}

// A virtual bus fed by crosspoints from I2S input 1 records into its ASIO rings.
TEST_F(ChannelPathTest, AVirtualBusRecordsWhatTheMixerRoutesToIt) {
    AsService(CounterInputs, [&](Service& service) {
        ZENTOR_VIRTUAL_CHANNEL_CONFIG buses{};
        buses.Count = 1;
        buses.Entries[0].PortType = ZENTOR_PORT_TYPE_VIRTUAL;
        ASSERT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS, &buses, sizeof buses),
                  0u);
        service.BringTo(kRunning);
        ZENTOR_MIXER_CROSSPOINT routes[2] = {
            {NodeAddress(kNodeVirtualBus, 0), NodeAddress(kNodeI2sInput, 2), 0,
             ZENTOR_CROSSPOINT_FLAG_ROUTED, 0},
            {NodeAddress(kNodeVirtualBus, 1), NodeAddress(kNodeI2sInput, 3), 0,
             ZENTOR_CROSSPOINT_FLAG_ROUTED, 0}};
        ASSERT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, routes, sizeof routes,
                       routes, sizeof routes),
                  0u);
        HwPort* bus = Port(false, ZENTOR_PORT_TYPE_VIRTUAL, 0);
        std::vector<LONG> left(kRingSamples), right(kRingSamples);
        Bind(bus, 0, left);
        Bind(bus, 1, right);
        Sleep(100);
        Unbind(bus);
        // The bus starts with what the mixer had before the first routed frame: skip silence.
        auto firstRouted = [](std::vector<LONG>& ring) {
            ring.erase(ring.begin(), std::find_if(ring.begin(), ring.end(),
                                                  [](LONG s) { return TagOf(s) != 0; }));
        };
        firstRouted(left);
        firstRouted(right);
        EXPECT_GT(ExpectCounted(left, kLeftTag), 4000u);
        EXPECT_GT(ExpectCounted(right, kRightTag), 4000u);
    });
}

// DSD64: the interface's DSD input 0 reaches its ASIO ring byte for byte in stream order, and
// ASIO words on DSD output 0 reach the interface's output in the same order.
TEST_F(ChannelPathTest, DsdMovesBitExactBothWays) {
    auto dsdOut = std::make_shared<peers::quintara::MemoryByteCapture>();
    AsService(
        [&](driver_test::QuintaraConfig& config) {
            config.signals.dsdInputs.push_back(
                {0, std::make_shared<peers::quintara::DsdPatternSource>(0x10)});
            config.signals.dsdOutputs.push_back({0, dsdOut});
        },
        [&](Service& service) {
            ULONG rate = ZENTOR_RATE_DSD64;
            ASSERT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate), 0u);
            service.BringTo(kRunning);
            std::vector<LONG> captured(kRingSamples);
            std::vector<LONG> playback(1024);
            auto* bytes = reinterpret_cast<UCHAR*>(playback.data());
            for (size_t i = 0; i < playback.size() * 4; ++i)
                bytes[i] = static_cast<UCHAR>(0x80 + i);
            HwPort* in = Port(true, ZENTOR_PORT_TYPE_DSD, 0);
            HwPort* out = Port(false, ZENTOR_PORT_TYPE_DSD, 0);
            Bind(in, 0, captured);
            Bind(out, 0, playback);
            Sleep(100);
            Unbind(in);
            Unbind(out);
            Sleep(50);
            const auto* got = reinterpret_cast<const UCHAR*>(captured.data());
            size_t n = 1;
            for (; n < captured.size() * 4 && (captured[n / 4] != 0); ++n)
                ASSERT_EQ(got[n], static_cast<UCHAR>(got[n - 1] + 1)) << "byte " << n;
            EXPECT_GT(n, 4u * 4000) << "bytes in stream order";
        });
    const auto& out = dsdOut->Bytes();
    size_t i = 0;
    while (i < out.size() && out[i] != 0x80)
        ++i;
    const size_t first = i;
    // The ring's bytes rise by one; the run ends where the idle pattern follows them.
    while (i + 1 < out.size() && out[i + 1] == static_cast<UCHAR>(out[i] + 1))
        ++i;
    EXPECT_GT(i - first, 4096u * 4) << "the ring played across its wrap, in order";
    for (size_t k = i + 1; k < out.size(); ++k)
        ASSERT_EQ(out[k], peers::quintara::kDsdIdle) << "idle once unbound, byte " << k;
}

} // namespace
} // namespace stream_test
