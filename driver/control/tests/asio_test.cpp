// ASIO buffer bindings through the control device, from a program that does what the ASIO
// driver does: it enables channels, hands over its shared page, event and double buffers,
// starts buffer switching while the service streams, and acknowledges each switch in the page.
// The interface's inputs carry counters that name their channel and frame, so every captured
// and played sample is checked.
#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver/control/asio_host.h"
#include "driver/control/tests/asio_client.h"
#include "driver/control/tests/control_machine.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"
#include "driver/core/user_values.h"
#include "driver/stream/tests/streaming_service.h"
#include "peers/quintara/audio_capture.h"
#include "peers/quintara/dsd_source.h"
#include "peers/quintara/signal_source.h"
#include "platform/kernel/mdl.h"
#include "platform/win32/memoryapi.h"

namespace control_test {
namespace {

using peers::quintara::CounterSource;
using stream_test::kReady;
using stream_test::kRunning;
using stream_test::Service;

constexpr UCHAR kLeftTag = 0x21;  // I2S input 1, left
constexpr UCHAR kRightTag = 0x31; // I2S input 1, right
constexpr UCHAR kPlayLeft = 0x41;
constexpr UCHAR kPlayRight = 0x51;
constexpr DWORD kInvalidUserBuffer = ERROR_INVALID_USER_BUFFER;

UCHAR TagOf(LONG sample) {
    return static_cast<UCHAR>(static_cast<ULONG>(sample) >> 24);
}
ULONG CounterOf(LONG sample) {
    return (static_cast<ULONG>(sample) >> 8) & 0xFFFF;
}
LONG Played(UCHAR tag, ULONG frame) {
    return static_cast<LONG>(CounterSource::Value(tag, frame) << 8);
}

class AsioTest : public ControlTest {
protected:
    // Plugs an interface with counters on I2S input 1 and a capture of output 0 (and DSD
    // signals), and runs `body` as a program that is both the service (channels loaded,
    // streaming at `rate`) and the ASIO driver.
    // Transfers of 1 ms (buffer index 0) unless `bufferIndex` says otherwise: the switches of
    // one transfer come together, and a client can take each in time only with one buffer a
    // transfer.
    void AsService(const std::function<void(Service&)>& body, ULONG rate = 48000,
                   ULONG bufferIndex = 0) {
        driver_test::QuintaraConfig config = driver_test::ApplicationDevice();
        config.signals.inputs.push_back({2, std::make_shared<CounterSource>(kLeftTag)});
        config.signals.inputs.push_back({3, std::make_shared<CounterSource>(kRightTag)});
        config.signals.outputs.push_back({0, played_});
        config.signals.dsdInputs.push_back(
            {0, std::make_shared<peers::quintara::DsdPatternSource>(0x10)});
        config.signals.dsdOutputs.push_back({0, dsdPlayed_});
        port_ = Plug(config);
        ASSERT_EQ(StateOf(port_), driver_test::DeviceState::Started);
        mdlsBefore_ = Mdls();
        EXPECT_EQ(
            Run(u"asio.exe",
                [&] {
                    Service service;
                    const ZENTOR_ASIO_CHANNEL_CONFIG channels = TestChannels();
                    const ULONGLONG device = DeviceList().Devices[0].DeviceId;
                    EXPECT_EQ(Call(service.Server(), ZENTOR_IOCTL_OPEN_DEVICE, &device, 8), 0u);
                    EXPECT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_ASIO_CHANNELS, &channels,
                                   sizeof channels),
                              0u);
                    ULONG r = rate;
                    EXPECT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_SAMPLE_RATE, &r, sizeof r),
                              0u);
                    const ZENTOR_BUFFER_SIZE_SETTING size{bufferIndex, 1, 0};
                    EXPECT_EQ(
                        Call(service.Server(), ZENTOR_IOCTL_SET_BUFFER_SIZE, &size, sizeof size),
                        0u);
                    body(service);
                    service.BringDown();
                    return 0u;
                }),
            0u);
        EXPECT_EQ(Mdls(), mdlsBefore_) << "every buffer and page unlocked";
        EXPECT_EQ(Usage().enabledAsioChannels, 0);
    }
    size_t Mdls() { return DriverMdls(port_); }
    // The host of the first ASIO client connection.
    ZENTOR_STAT_ASIO_HOST HostStatistics() {
        Driver()->LockMutex();
        ZENTOR_STAT_ASIO_HOST stats{};
        for (size_t i = 0; ClientConnection* c = ConnectionAt(i); ++i)
            if (c->Asio() != nullptr) {
                const KIRQL irql = Driver()->LockSpin();
                stats = c->Asio()->StatisticsLocked();
                Driver()->UnlockSpin(irql);
                break;
            }
        Driver()->UnlockMutex();
        return stats;
    }
    // The frames the interface played on output 0 from the first of kPlayLeft on, counters
    // rising by one. The number checked.
    size_t ExpectPlayed() {
        EXPECT_EQ(Device(port_).Plane().Lock()->audio.Stats().outQuadletErrors, 0u);
        const auto& samples = played_->Samples();
        size_t f = 0;
        while (f < played_->Frames() && (samples[2 * f] >> 16 & 0xFF) != kPlayLeft)
            ++f;
        const size_t first = f;
        for (; f < played_->Frames() && (samples[2 * f] >> 16 & 0xFF) == kPlayLeft; ++f) {
            const ULONG n = ULONG(f - first);
            EXPECT_EQ(samples[2 * f], CounterSource::Value(kPlayLeft, n)) << "frame " << f;
            EXPECT_EQ(samples[2 * f + 1], CounterSource::Value(kPlayRight, n)) << "frame " << f;
            if (HasFailure())
                break;
        }
        return f - first;
    }

    unsigned port_ = 0;
    size_t mdlsBefore_ = 0;
    std::shared_ptr<peers::quintara::MemoryCapture> played_ =
        std::make_shared<peers::quintara::MemoryCapture>();
    std::shared_ptr<peers::quintara::MemoryByteCapture> dsdPlayed_ =
        std::make_shared<peers::quintara::MemoryByteCapture>();
};

// At each buffer size the event comes once a buffer: the switch counter rises by one per
// buffer of frames, the client's acknowledgements keep up, and the host reports the buffer in
// frames and microseconds. A client that stops acknowledging misses every switch after the
// first: the host and the driver count them and the page's acknowledged counter is caught up.
TEST_F(AsioTest, SwitchesComeOnceABufferAndMissesAreCounted) {
    AsService([&](Service& service) {
        ZENTOR_ASIO_RATE_INFO info{};
        ASSERT_EQ(
            Call(service.Server(), ZENTOR_IOCTL_ASIO_GET_RATE_INFO, nullptr, 0, &info, sizeof info),
            0u);
        service.BringTo(kRunning);
        struct Case {
            ULONG frames;
            ULONG periodUs;
        };
        // The sizes of 5333 us, and those the buffer rule gives at its smallest and largest
        // transfers.
        EXPECT_EQ(info.BufferFrames, 96u) << "2000 us";
        for (const Case& c : {Case{256, 5333}, Case{96, 2000}, Case{1536, 32000}}) {
            SCOPED_TRACE(c.frames);
            AsioClient asio;
            const ChannelIds ids = ListChannels(asio.Handle());
            ASSERT_EQ(ids.inputs.size(), 3u);
            for (ULONGLONG id : {ids.inputs[0], ids.outputs[0]}) {
                ASSERT_EQ(asio.Enable(id), 0u);
                ASSERT_EQ(asio.Attach(id, asio.NewBuffer(4 * c.frames), 4 * c.frames), 0u);
            }
            ASSERT_EQ(asio.Setup(c.frames), 0u);
            ASSERT_EQ(asio.Start(), 0u);
            EXPECT_EQ(asio.Switches(), 1u);
            EXPECT_EQ(asio.Acknowledged(), 1u);
            const ZENTOR_STAT_ASIO_HOST started = HostStatistics();
            EXPECT_EQ(started.Running, 1u);
            EXPECT_EQ(started.BufferFrames, c.frames);
            EXPECT_EQ(started.BufferMicroseconds, c.periodUs);
            EXPECT_EQ(started.InputChannels, 1u);
            EXPECT_EQ(started.OutputChannels, 1u);
            EXPECT_EQ(started.ShortestIntervalUs, -1);

            const ULONG missedBefore = MissedAsioSwitches();
            const LONGLONG begin = GetTickCount();
            ULONG taken = 0;
            while (GetTickCount() - begin < 1000 && asio.TakeSwitch())
                ++taken;
            const ULONGLONG frames = 48ull * (GetTickCount() - begin);
            EXPECT_NEAR(double(taken), double(frames) / c.frames, 1.0);
            EXPECT_EQ(asio.Switches(), 1 + taken);
            EXPECT_EQ(asio.Acknowledged(), asio.Switches());
            EXPECT_EQ(MissedAsioSwitches(), missedBefore);

            // No acknowledgement for a while: each switch after the first finds the previous
            // one untaken.
            const ULONG switchesBefore = asio.Switches();
            Sleep(20 * c.frames / 48 + 1);
            // The engine keeps switching while the counters are read, so one more switch may
            // land between the first read and the last: the counts lie between the two.
            const ULONG missed = asio.Switches() - switchesBefore;
            ASSERT_GE(missed, 19u);
            const ULONG missedCounted = MissedAsioSwitches() - missedBefore;
            const ZENTOR_STAT_ASIO_HOST stats = HostStatistics();
            const ULONG missedLast = asio.Switches() - switchesBefore;
            for (const ULONG counted :
                 {missedCounted, ULONG(stats.MissedSwitches), ULONG(stats.LostSwitches)}) {
                EXPECT_GE(counted, missed - 1);
                EXPECT_LE(counted, missedLast - 1);
            }
            EXPECT_GE(stats.BufferSwitches, taken + missed);
            EXPECT_LE(stats.BufferSwitches, taken + missedLast);
            EXPECT_EQ(asio.Acknowledged(), asio.Switches() - 1) << "caught up with the last";

            EXPECT_EQ(asio.Stop(), 0u);
            EXPECT_EQ(HostStatistics().Running, 0u);
            EXPECT_EQ(HostStatistics().Priority, -1);
            const ULONG stopped = asio.Switches();
            Sleep(50);
            EXPECT_EQ(asio.Switches(), stopped) << "no switch once stopped";
        }
    });
}

// Capture into the attached buffers and playback from them, half by half as the switches
// say: every captured sample continues the counter of its input across the halves, and what
// the program wrote ahead of the driver is played bit-exact at the interface's output 0.
TEST_F(AsioTest, HalvesCarryTheAudioBitExactBothWays) {
    constexpr ULONG kFrames = 256;
    constexpr ULONG kHalf = 4 * kFrames;
    AsService([&](Service& service) {
        service.BringTo(kRunning); // the channels exist once prepared
        AsioClient asio;
        const ChannelIds ids = ListChannels(asio.Handle());
        LONG* in[2];
        LONG* out[2];
        for (ULONG side = 0; side < 2; ++side) {
            ASSERT_EQ(asio.Enable(ids.inputs[side]), 0u);
            ASSERT_EQ(asio.Enable(ids.outputs[side]), 0u);
            in[side] = asio.NewBuffer(kHalf);
            out[side] = asio.NewBuffer(kHalf);
            ASSERT_EQ(asio.Attach(ids.inputs[side], in[side], kHalf), 0u);
            ASSERT_EQ(asio.Attach(ids.outputs[side], out[side], kHalf), 0u);
        }
        ULONG nextPlayed = 0;
        auto fill = [&](ULONG half) {
            for (ULONG n = 0; n < kFrames; ++n, ++nextPlayed) {
                out[0][half * kFrames + n] = Played(kPlayLeft, nextPlayed);
                out[1][half * kFrames + n] = Played(kPlayRight, nextPlayed);
            }
        };
        fill(0);
        fill(1);
        ASSERT_EQ(asio.Setup(kFrames), 0u);
        ASSERT_EQ(asio.Start(), 0u);
        LONG last[2] = {};
        ULONG checked = 0;
        for (ULONG s = 0; s < 200 && asio.TakeSwitch(); ++s) {
            const ULONG half = asio.Switches() & 1;
            for (ULONG side = 0; side < 2; ++side)
                for (ULONG n = 0; n < kFrames; ++n) {
                    const LONG sample = in[side][half * kFrames + n];
                    EXPECT_EQ(TagOf(sample), side == 0 ? kLeftTag : kRightTag) << "switch " << s;
                    if (last[side] != 0) {
                        EXPECT_EQ(CounterOf(sample), (CounterOf(last[side]) + 1) & 0xFFFF)
                            << "switch " << s << " frame " << n;
                    }
                    last[side] = sample;
                    ++checked;
                    if (HasFailure())
                        return;
                }
            fill(half);
        }
        EXPECT_EQ(checked, 200u * 2 * kFrames);
        EXPECT_EQ(asio.Stop(), 0u);
    });
    EXPECT_GT(ExpectPlayed(), 190u * kFrames) << "every half played in order";
}

// DSD64: a DSD input's half holds 2 words a frame in stream order, and the words written to
// a DSD output's halves reach the interface in the same order.
TEST_F(AsioTest, DsdHalvesHoldTwoWordsAFrame) {
    constexpr ULONG kFrames = 512;
    constexpr ULONG kHalf = 8 * kFrames;
    AsService(
        [&](Service& service) {
            service.BringTo(kRunning); // the channels exist once prepared
            AsioClient asio;
            const ChannelIds ids = ListChannels(asio.Handle());
            ASSERT_EQ(ids.inputs.size(), 3u);
            auto* in = reinterpret_cast<UCHAR*>(asio.NewBuffer(kHalf));
            auto* out = reinterpret_cast<UCHAR*>(asio.NewBuffer(kHalf));
            for (ULONG i = 0; i < 2 * kHalf; ++i)
                out[i] = static_cast<UCHAR>(0x80 + i);
            ASSERT_EQ(asio.Enable(ids.inputs[2]), 0u);
            ASSERT_EQ(asio.Enable(ids.outputs[2]), 0u);
            ASSERT_EQ(asio.Attach(ids.inputs[2], in, kHalf), 0u);
            ASSERT_EQ(asio.Attach(ids.outputs[2], out, kHalf), 0u);
            ASSERT_EQ(asio.Setup(kFrames), 0u);
            ASSERT_EQ(asio.Start(), 0u);
            UCHAR previous = 0;
            bool first = true;
            for (ULONG s = 0; s < 40 && asio.TakeSwitch(); ++s) {
                const UCHAR* half = in + (asio.Switches() & 1) * kHalf;
                for (ULONG i = 0; i < kHalf; ++i) {
                    if (!first) {
                        ASSERT_EQ(half[i], static_cast<UCHAR>(previous + 1))
                            << "switch " << s << " byte " << i;
                    }
                    previous = half[i];
                    first = false;
                }
            }
            EXPECT_FALSE(first);
            EXPECT_EQ(asio.Stop(), 0u);
        },
        ZENTOR_RATE_DSD64);
    const auto& bytes = dsdPlayed_->Bytes();
    size_t i = 0;
    while (i < bytes.size() && bytes[i] != 0x80)
        ++i;
    const size_t first = i;
    while (i + 1 < bytes.size() && bytes[i + 1] == static_cast<UCHAR>(bytes[i] + 1))
        ++i;
    EXPECT_GT(i - first, 30u * kHalf) << "both halves, over and over, in order";
}

// Requests that must change nothing, each from a fresh host with one channel enabled: their
// status, no buffer or page left locked, no channel more enabled.
TEST_F(AsioTest, BadRequestsAreRefusedAndBindNothing) {
    struct Bad {
        const char* name;
        std::function<DWORD(AsioClient&, const ChannelIds&)> request;
        DWORD status;
    };
    const auto kernelAddress = reinterpret_cast<const void*>(0xFFFF800000001000ull);
    auto unmapped = [](AsioClient&) {
        void* memory = Allocate(8192);
        VirtualFree(memory, 0, MEM_RELEASE);
        return memory;
    };
    auto readOnly = [](AsioClient& asio) {
        void* memory = asio.Keep(Allocate(8192));
        DWORD old = 0;
        EXPECT_TRUE(VirtualProtect(memory, 8192, PAGE_READONLY, &old));
        return memory;
    };
    auto buffer = [](AsioClient& asio) { return asio.NewBuffer(1024); };
    const ULONGLONG in = 0, out = 1, dsd = 2; // positions in the id lists
    auto id = [](const ChannelIds& ids, ULONGLONG which) {
        return which == out ? ids.outputs[0] : which == dsd ? ids.inputs[2] : ids.inputs[0];
    };
    const std::vector<Bad> cases = {
        {"enable an unknown id", [](AsioClient& a, const ChannelIds&) { return a.Enable(77); },
         ZENTOR_STATUS_OBJECT_NOT_FOUND},
        {"enable twice",
         [&](AsioClient& a, const ChannelIds& ids) { return a.Enable(id(ids, in)); },
         ZENTOR_STATUS_ALREADY_DONE},
        {"enable a channel without port at this rate",
         [&](AsioClient& a, const ChannelIds& ids) { return a.Enable(id(ids, dsd)); },
         ZENTOR_STATUS_NOT_POSSIBLE},
        {"disable an unknown id", [](AsioClient& a, const ChannelIds&) { return a.Disable(77); },
         ZENTOR_STATUS_OBJECT_NOT_FOUND},
        {"set-up with 0 frames", [](AsioClient& a, const ChannelIds&) { return a.Setup(0); },
         ZENTOR_STATUS_INVALID_PARAMETER},
        {"set-up below a millisecond (47 frames at 48 kHz)",
         [](AsioClient& a, const ChannelIds&) { return a.Setup(47); },
         ZENTOR_STATUS_INVALID_BUFFER_SIZE},
        {"set-up with a null page",
         [](AsioClient& a, const ChannelIds&) { return a.Setup(nullptr, a.Event(), 256); },
         ERROR_INVALID_PARAMETER},
        {"set-up with an unmapped page",
         [&](AsioClient& a, const ChannelIds&) { return a.Setup(unmapped(a), a.Event(), 256); },
         kInvalidUserBuffer},
        {"set-up with a read-only page",
         [&](AsioClient& a, const ChannelIds&) { return a.Setup(readOnly(a), a.Event(), 256); },
         kInvalidUserBuffer},
        {"set-up with a kernel address",
         [&](AsioClient& a, const ChannelIds&) { return a.Setup(kernelAddress, a.Event(), 256); },
         kInvalidUserBuffer},
        {"set-up with a misaligned page",
         [](AsioClient& a, const ChannelIds&) {
             return a.Setup(reinterpret_cast<UCHAR*>(a.Page()) + 2, a.Event(), 256);
         },
         ZENTOR_STATUS_INVALID_PARAMETER},
        {"set-up with a bad event",
         [](AsioClient& a, const ChannelIds&) {
             return a.Setup(a.Page(), reinterpret_cast<HANDLE>(0x7FF0), 256);
         },
         ERROR_INVALID_HANDLE},
        {"set-up with a handle that is not an event",
         [](AsioClient& a, const ChannelIds&) { return a.Setup(a.Page(), a.Handle(), 256); },
         ERROR_INVALID_HANDLE},
        {"attach to an unknown id",
         [&](AsioClient& a, const ChannelIds&) { return a.Attach(77, buffer(a), 1024); },
         ZENTOR_STATUS_OBJECT_NOT_FOUND},
        {"attach to a channel not enabled",
         [&](AsioClient& a, const ChannelIds& ids) {
             return a.Attach(id(ids, out), buffer(a), 1024);
         },
         ZENTOR_STATUS_OBJECT_NOT_FOUND},
        {"attach a null buffer",
         [&](AsioClient& a, const ChannelIds& ids) { return a.Attach(id(ids, in), nullptr, 1024); },
         ZENTOR_STATUS_INVALID_PARAMETER},
        {"attach a half of 0",
         [&](AsioClient& a, const ChannelIds& ids) { return a.Attach(id(ids, in), buffer(a), 0); },
         ZENTOR_STATUS_INVALID_PARAMETER},
        {"attach a half of 6 bytes",
         [&](AsioClient& a, const ChannelIds& ids) { return a.Attach(id(ids, in), buffer(a), 6); },
         ZENTOR_STATUS_INVALID_BUFFER_SIZE},
        {"attach a half whose double does not fit 32 bits",
         [&](AsioClient& a, const ChannelIds& ids) {
             return a.Attach(id(ids, in), buffer(a), 0x80000004u);
         },
         ZENTOR_STATUS_INVALID_BUFFER_SIZE},
        {"attach 3-byte samples",
         [&](AsioClient& a, const ChannelIds& ids) {
             return a.Attach(id(ids, in), buffer(a), 1024, 3);
         },
         ZENTOR_STATUS_INVALID_SAMPLE_SIZE},
        {"attach a misaligned buffer",
         [&](AsioClient& a, const ChannelIds& ids) {
             return a.Attach(id(ids, in), reinterpret_cast<UCHAR*>(buffer(a)) + 2, 1024);
         },
         ZENTOR_STATUS_INVALID_PARAMETER},
        {"attach unmapped memory",
         [&](AsioClient& a, const ChannelIds& ids) {
             return a.Attach(id(ids, in), unmapped(a), 1024);
         },
         kInvalidUserBuffer},
        {"attach read-only memory",
         [&](AsioClient& a, const ChannelIds& ids) {
             return a.Attach(id(ids, in), readOnly(a), 1024);
         },
         kInvalidUserBuffer},
        {"attach a kernel address",
         [&](AsioClient& a, const ChannelIds& ids) {
             return a.Attach(id(ids, in), kernelAddress, 1024);
         },
         kInvalidUserBuffer},
        {"attach past the end of the memory",
         [&](AsioClient& a, const ChannelIds& ids) {
             return a.Attach(id(ids, in), buffer(a), 4096);
         },
         kInvalidUserBuffer},
        {"start without the buffer switch",
         [](AsioClient& a, const ChannelIds&) { return a.Start(); }, ZENTOR_STATUS_NOT_POSSIBLE},
        {"start with a channel without buffer",
         [](AsioClient& a, const ChannelIds&) {
             EXPECT_EQ(a.Setup(256), 0u);
             return a.Start();
         },
         ZENTOR_STATUS_NOT_POSSIBLE},
    };
    AsService([&](Service& service) {
        service.BringTo(kRunning);
        for (const Bad& c : cases) {
            SCOPED_TRACE(c.name);
            AsioClient asio;
            const ChannelIds ids = ListChannels(asio.Handle());
            ASSERT_EQ(ids.inputs.size(), 3u);
            ASSERT_EQ(asio.Enable(id(ids, in)), 0u);
            const size_t mdls = Mdls();
            const LONG enabled = Usage().enabledAsioChannels;
            EXPECT_EQ(c.request(asio, ids), c.status);
            const size_t held = Mdls() - mdls;
            EXPECT_LE(held, 1u);
            EXPECT_EQ(held == 1, std::string(c.name) == "start with a channel without buffer")
                << "only a good set-up holds its page";
            EXPECT_EQ(Usage().enabledAsioChannels, enabled);
            EXPECT_EQ(HostStatistics().Running, 0u);
        }
    });
}

// The states of a host: a second start, a set-up while running (the buffer size kept), a
// second channel user of a DSD port, ASIO codes without the role, and every binding gone at
// an unprepare (the page and event stay: the channels are enabled again and switching runs).
TEST_F(AsioTest, StatesAreKeptAndUnprepareDropsTheBindings) {
    AsService(
        [&](Service& service) {
            HANDLE plain = Open();
            ULONGLONG any = 1;
            EXPECT_EQ(Call(plain, ZENTOR_IOCTL_ASIO_ENABLE_CHANNEL, &any, 8),
                      DWORD(ZENTOR_STATUS_REJECTED));
            EXPECT_EQ(Call(plain, ZENTOR_IOCTL_ASIO_START), DWORD(ZENTOR_STATUS_REJECTED));
            CloseHandle(plain);

            service.BringTo(kReady);
            AsioClient asio, other;
            const ChannelIds ids = ListChannels(asio.Handle());
            ASSERT_EQ(asio.Enable(ids.inputs[2]), 0u);
            EXPECT_EQ(other.Enable(ids.inputs[2]), DWORD(ZENTOR_STATUS_IN_USE)) << "DSD";
            LONG* ring = asio.NewBuffer(4096);
            ASSERT_EQ(asio.Attach(ids.inputs[2], ring, 4096), 0u);
            EXPECT_EQ(asio.Attach(ids.inputs[2], ring, 4096), DWORD(ZENTOR_STATUS_ALREADY_DONE));
            ASSERT_EQ(asio.Setup(512), 0u);
            EXPECT_EQ(asio.Setup(512), DWORD(ZENTOR_STATUS_ALREADY_DONE));
            EXPECT_EQ(service.Command(stream_test::kStart), 0u);
            ASSERT_EQ(service.Run()->Result(), 0u);
            ASSERT_EQ(asio.Start(), 0u);
            EXPECT_EQ(asio.Start(), DWORD(ZENTOR_STATUS_ALREADY_DONE));
            EXPECT_EQ(asio.Setup(128), DWORD(ZENTOR_STATUS_REJECTED));
            EXPECT_EQ(HostStatistics().BufferFrames, 512u) << "kept";
            EXPECT_EQ(Usage().enabledAsioChannels, 1);

            // Detach stops; the channel is still enabled, so a start without its buffer
            // is refused.
            EXPECT_EQ(asio.Detach(ids.inputs[2]), 0u);
            EXPECT_EQ(HostStatistics().Running, 0u);
            EXPECT_EQ(asio.Start(), DWORD(ZENTOR_STATUS_NOT_POSSIBLE));
            ASSERT_EQ(asio.Attach(ids.inputs[2], ring, 4096), 0u);
            ASSERT_EQ(asio.Start(), 0u);

            // Unprepare: the bindings go, the channel is free for another host.
            service.BringDown();
            EXPECT_EQ(Usage().enabledAsioChannels, 0);
            EXPECT_EQ(HostStatistics().Running, 0u);
            EXPECT_EQ(asio.Disable(ids.inputs[2]), DWORD(ZENTOR_STATUS_OBJECT_NOT_FOUND));
            ASSERT_EQ(other.Enable(ids.inputs[2]), 0u);
            EXPECT_EQ(other.Disable(ids.inputs[2]), 0u);

            // Enabled again on the same page and event, switching runs.
            service.BringTo(kRunning);
            ASSERT_EQ(asio.Enable(ids.inputs[2]), 0u);
            ASSERT_EQ(asio.Attach(ids.inputs[2], ring, 4096), 0u);
            ASSERT_EQ(asio.Start(), 0u);
            EXPECT_TRUE(asio.TakeSwitch());
            EXPECT_EQ(asio.Release(), 0u);
            EXPECT_EQ(HostStatistics().Running, 0u);
            EXPECT_EQ(asio.Start(), DWORD(ZENTOR_STATUS_NOT_POSSIBLE)) << "page released";
        },
        ZENTOR_RATE_DSD64);
}

// The driver signals at most one switch a millisecond: a buffer of fewer frames than a
// millisecond holds (rounded up: 45 at 44.1 kHz) is refused at the set-up, and at a start when
// the rate has risen since the set-up; a whole millisecond switches every millisecond.
TEST_F(AsioTest, BuffersBelowAMillisecondAreRefused) {
    AsService(
        [&](Service& service) {
            service.BringTo(kRunning);
            AsioClient asio;
            const ChannelIds ids = ListChannels(asio.Handle());
            const size_t mdls = Mdls();
            EXPECT_EQ(asio.Setup(44), DWORD(ZENTOR_STATUS_INVALID_BUFFER_SIZE));
            EXPECT_EQ(Mdls(), mdls) << "no page held";
            ASSERT_EQ(asio.Enable(ids.inputs[0]), 0u);
            ASSERT_EQ(asio.Attach(ids.inputs[0], asio.NewBuffer(4 * 45), 4 * 45), 0u);
            ASSERT_EQ(asio.Setup(45), 0u);
            ASSERT_EQ(asio.Start(), 0u);
            const LONGLONG begin = GetTickCount();
            ULONG taken = 0;
            while (GetTickCount() - begin < 500 && asio.TakeSwitch())
                ++taken;
            EXPECT_NEAR(double(taken), 44.1 * double(GetTickCount() - begin) / 45, 2.0);
            EXPECT_EQ(HostStatistics().MissedSwitches, 0u);

            // The same set-up at 88.2 kHz: the bindings go with the unprepare, the page stays.
            service.BringDown();
            ULONG rate = 88200;
            ASSERT_EQ(Call(service.Server(), ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate), 0u);
            service.BringTo(kRunning);
            ASSERT_EQ(asio.Enable(ids.inputs[0]), 0u);
            ASSERT_EQ(asio.Attach(ids.inputs[0], asio.NewBuffer(4 * 45), 4 * 45), 0u);
            EXPECT_EQ(asio.Start(), DWORD(ZENTOR_STATUS_INVALID_BUFFER_SIZE));
            EXPECT_EQ(HostStatistics().Running, 0u);
        },
        44100);
}

// A program that exits while its buffer switching runs: its connection's teardown stops the
// host and frees its bindings, page and event; the next program binds the same channel and
// switches.
TEST_F(AsioTest, AnOwnerThatExitsWhileStartedLeavesNothingBound) {
    AsService([&](Service& service) {
        service.BringTo(kRunning);
        const ChannelIds ids = ListChannels(service.Server());
        const size_t mdls = Mdls();
        EXPECT_EQ(Run(u"host.exe",
                      [&] {
                          AsioClient asio;
                          EXPECT_EQ(asio.Enable(ids.inputs[0]), 0u);
                          EXPECT_EQ(asio.Attach(ids.inputs[0], asio.NewBuffer(1024), 1024), 0u);
                          EXPECT_EQ(asio.Setup(256), 0u);
                          EXPECT_EQ(asio.Start(), 0u);
                          EXPECT_TRUE(asio.TakeSwitch());
                          asio.Abandon();
                          return 0u;
                      }),
                  0u);
        EXPECT_EQ(Mdls(), mdls);
        EXPECT_EQ(Usage().asioClients, 0);
        EXPECT_EQ(Usage().enabledAsioChannels, 0);
        AsioClient next;
        ASSERT_EQ(next.Enable(ids.inputs[0]), 0u);
        ASSERT_EQ(next.Attach(ids.inputs[0], next.NewBuffer(1024), 1024), 0u);
        ASSERT_EQ(next.Setup(256), 0u);
        ASSERT_EQ(next.Start(), 0u);
        EXPECT_TRUE(next.TakeSwitch());
    });
}

// The driver-wide queries: the rate list with the ASIO buffer size, the latencies, the ids
// of both directions and each id's information.
TEST_F(AsioTest, QueriesAnswerForTheCurrentRate) {
    AsService(
        [&](Service& service) {
            HANDLE h = Open();
            ZENTOR_ASIO_RATE_INFO info{};
            ASSERT_EQ(Call(h, ZENTOR_IOCTL_ASIO_GET_RATE_INFO, nullptr, 0, &info, sizeof info), 0u);
            ZENTOR_SAMPLE_RATES rates{};
            ASSERT_EQ(Call(h, ZENTOR_IOCTL_GET_SAMPLE_RATES, nullptr, 0, &rates, sizeof rates), 0u);
            EXPECT_EQ(std::memcmp(&info.Rates, &rates, sizeof rates), 0);
            EXPECT_EQ(info.BufferFrames, 1536u) << "32000 us at 48 kHz";
            ZENTOR_ASIO_LATENCIES latencies{};
            ASSERT_EQ(
                Call(h, ZENTOR_IOCTL_ASIO_GET_LATENCIES, nullptr, 0, &latencies, sizeof latencies),
                0u);
            EXPECT_EQ(latencies.InputFrames, 12u) << "250 us";
            EXPECT_EQ(latencies.OutputFrames, 774u) << "one transfer of 128 packets and a packet";

            const ChannelIds ids = ListChannels(h);
            ASSERT_EQ(ids.inputs.size(), 3u);
            ASSERT_EQ(ids.outputs.size(), 3u);
            ZENTOR_CHANNEL_INFO channel{};
            ASSERT_EQ(Call(h, ZENTOR_IOCTL_ASIO_GET_CHANNEL_INFO, &ids.outputs[2], 8, &channel,
                           sizeof channel),
                      0u);
            EXPECT_EQ(channel.ChannelId, ids.outputs[2]);
            EXPECT_EQ(channel.Direction, ULONG(ZENTOR_CHANNEL_DIRECTION_OUTPUT));
            EXPECT_EQ(channel.Format, ULONG(ZENTOR_CHANNEL_FORMAT_DSD));
            EXPECT_EQ(std::u16string(channel.Name), u"DSD Out");
            ULONGLONG unknown = 77;
            EXPECT_EQ(
                Call(h, ZENTOR_IOCTL_ASIO_GET_CHANNEL_INFO, &unknown, 8, &channel, sizeof channel),
                DWORD(ZENTOR_STATUS_OBJECT_NOT_FOUND));
            CloseHandle(h);
            (void)service;
        },
        48000, 5);
}

// A 32-bit process fills only the low half of a field: addresses are zero-extended (a
// large-address-aware program's buffers lie above 2 GB), handles sign-extended.
TEST(AsioUserValues, AddressesAreZeroExtendedAndHandlesSignExtended) {
    const ULONGLONG high = 0xCCCCCCCC80001000ull;
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(AddressFromUser(high, true)), 0x80001000ull);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(AddressFromUser(high, false)), high);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(HandleFromUser(0xCCCCCCCCFFFFFFFEull, true)), -2);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(HandleFromUser(0x1234, true)), 0x1234u);
}

} // namespace
} // namespace control_test
