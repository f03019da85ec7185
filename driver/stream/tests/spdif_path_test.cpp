// The S/PDIF ports through the real driver on the emulated interface: ASIO playback on the
// S/PDIF output decoded by the interface's own receiver (audio bit-exact, channel status of
// the rate) at every rate with an S/PDIF port; the interface's own transmitter on the S/PDIF
// input locked, measured and converted to the device rate (a clean tone, no ring underrun or
// overflow) at clock offsets of +-500 ppm, with the status request and 3040 posted only when
// the status changes; a pulled cable; a KS stream holding the output in the non-PCM format.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "driver/core/status.h"
#include "driver/stream/port_types.h"
#include "driver/stream/tests/channel_fixture.h"
#include "peers/quintara/audio_capture.h"
#include "peers/quintara/iec61937.h"
#include "peers/quintara/signal_source.h"
#include "peers/quintara/spdif_receiver.h"
#include "peers/quintara/spdif_transmitter.h"
#include "tools/dsp/analysis.h"
#include "zentor_device_records.h"

namespace stream_test {
namespace {

using peers::quintara::CounterSource;
using peers::quintara::MemoryCapture;
using peers::quintara::SineSource;
using peers::quintara::SpdifReceiver;
using peers::quintara::SpdifTransmitter;
using peers::quintara::SpdifTransmitterConfig;

constexpr ULONG kSpdif = ZENTOR_PORT_TYPE_SPDIF;

class SpdifPathTest : public ChannelTest {
protected:
    void AsService(const std::function<void(driver_test::QuintaraConfig&)>& configure,
                   const std::function<void(Service&, HANDLE)>& body) {
        PlugDevice(configure);
        RunAsService(body);
    }
    static void PrepareAt(Service& service, HANDLE h, ULONG rate) {
        service.BringDown();
        ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_SAMPLE_RATE, &rate, sizeof rate), 0u);
        service.BringTo(kRunning);
    }
    static ZENTOR_SPDIF_IN_STATUS InStatus(HANDLE h) {
        ZENTOR_SPDIF_IN_STATUS status{};
        EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_SPDIF_IN_STATUS, &status, sizeof status, &status,
                       sizeof status),
                  0u);
        return status;
    }
};

// The output at each rate of the S/PDIF layout: the interface's receiver finds no framing
// error, the audio of the ASIO ring bit for bit, and the rate and word length in the channel
// status; the status request reports PCM.
class SpdifOutRates : public SpdifPathTest, public testing::WithParamInterface<ULONG> {};

TEST_P(SpdifOutRates, AReceiverDecodesThePlayback) {
    const ULONG rate = GetParam();
    auto rx = std::make_shared<SpdifReceiver>();
    auto pcm = std::make_shared<MemoryCapture>();
    rx->SetPcmSink(pcm);
    AsService([&](driver_test::QuintaraConfig& config) { config.signals.spdifOut = rx; },
              [&](Service& service, HANDLE h) {
                  ZENTOR_SPDIF_OUT_STATUS status{0, 0xFF, 0xFF};
                  ASSERT_EQ(Call(h, ZENTOR_IOCTL_GET_SPDIF_OUT_STATUS, &status, sizeof status,
                                 &status, sizeof status),
                            0u);
                  EXPECT_EQ(status.Format, 0u) << "not prepared: zeros";
                  PrepareAt(service, h, rate);
                  std::vector<LONG> left(4096), right(4096);
                  for (ULONG n = 0; n < left.size(); ++n) {
                      left[n] = static_cast<LONG>(CounterSource::Value(0x61, n) << 8);
                      right[n] = static_cast<LONG>(CounterSource::Value(0x71, n) << 8);
                  }
                  HwPort* out = Port(false, kSpdif, 0);
                  Bind(out, 0, left);
                  Bind(out, 1, right);
                  Sleep(200);
                  Unbind(out);
                  ASSERT_EQ(Call(h, ZENTOR_IOCTL_GET_SPDIF_OUT_STATUS, &status, sizeof status,
                                 &status, sizeof status),
                            0u);
                  EXPECT_EQ(status.State, 3u);
                  EXPECT_EQ(status.Format, ZENTOR_SPDIF_FORMAT_PCM);
                  status.PortIndex = 1;
                  EXPECT_EQ(Call(h, ZENTOR_IOCTL_GET_SPDIF_OUT_STATUS, &status, sizeof status,
                                 &status, sizeof status),
                            ZENTOR_STATUS_OBJECT_NOT_FOUND);
              });
    const auto& s = rx->Stats();
    EXPECT_EQ(s.parityErrors + s.preambleErrors + s.biphaseErrors + s.blockStartErrors +
                  s.orderErrors,
              0u);
    EXPECT_GT(s.blocks, rate / 192 / 10);
    size_t f = 0;
    while (f < pcm->Frames() && (pcm->Left(f) >> 16 & 0xFF) != 0x61)
        ++f;
    const size_t first = f;
    for (; f < pcm->Frames() && (pcm->Left(f) >> 16 & 0xFF) == 0x61; ++f) {
        const ULONG n = ULONG(f - first) % 4096;
        ASSERT_EQ(pcm->Left(f), CounterSource::Value(0x61, n)) << "frame " << f;
        ASSERT_EQ(pcm->Right(f), CounterSource::Value(0x71, n)) << "frame " << f;
    }
    EXPECT_GT(f - first, rate / 10);
    for (unsigned side = 0; side < 2; ++side) {
        const auto block = rx->ChannelStatus(side);
        ASSERT_TRUE(block);
        const auto status = peers::quintara::ParseConsumerStatus(*block);
        ASSERT_TRUE(status);
        EXPECT_EQ(status->sampleRate, rate);
        EXPECT_EQ(status->wordLength, 24);
        EXPECT_EQ(status->channel, side + 1);
        EXPECT_FALSE(status->nonAudio);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SpdifOutRates, testing::Values(44100u, 48000u, 88200u, 96000u),
                         [](const testing::TestParamInfo<ULONG>& info) {
                             return std::to_string(info.param);
                         });

// The input: a source at `input` Hz and `ppm` into the device at `device` Hz locks, reports
// its rate, and a 1 kHz tone arrives at 1 kHz scaled by the clock error, clean, with no ring
// underrun or overflow over three seconds (a second of it recorded); 3040 goes out for the few
// status changes of the lock, not for every packet.
struct InCase {
    ULONG input;
    ULONG device;
    LONG ppm;
};

// Names the case in test listings.
void PrintTo(const InCase& c, std::ostream* os) {
    *os << c.input << " Hz in, " << c.device << " Hz device, " << c.ppm << " ppm";
}

class SpdifInRates : public SpdifPathTest, public testing::WithParamInterface<InCase> {};

TEST_P(SpdifInRates, LocksMeasuresAndConverts) {
    const InCase c = GetParam();
    SpdifTransmitterConfig config;
    config.sampleRate = c.input;
    config.ppm = c.ppm;
    auto tx = std::make_shared<SpdifTransmitter>(config);
    tx->SetPcmSources(std::make_shared<SineSource>(1000.0, 0.5),
                      std::make_shared<SineSource>(1000.0, 0.5));
    AsService([&](driver_test::QuintaraConfig& q) { q.signals.spdifIn = tx; },
              [&](Service& service, HANDLE h) {
                  HANDLE listener = control_test::Open();
                  HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                                      CreateEventW(nullptr, FALSE, FALSE, nullptr)};
                  ASSERT_EQ(control_test::SetEvents(listener, events[0], events[1]), 0u);
                  ASSERT_EQ(control_test::Register(listener, ZENTOR_CLIENT_SUBSCRIBER), 0u);
                  ZENTOR_SPDIF_IN_STATUS status = InStatus(h);
                  EXPECT_EQ(status.ReceiverState, 0u) << "not prepared: zeros";
                  PrepareAt(service, h, c.device);
                  Drain(listener, true);
                  Sleep(1000);
                  // Signal, in sync, locked with its rate: a few changes, not one per packet.
                  const size_t locking = Count(Drain(listener, true), ZENTOR_MSG_SPDIF_IN_CHANGED);
                  EXPECT_GE(locking, 1u);
                  EXPECT_LE(locking, 4u);
                  status = InStatus(h);
                  EXPECT_EQ(status.ReceiverState, ZENTOR_SPDIF_RECEIVER_LOCKED);
                  EXPECT_EQ(status.Format, ZENTOR_SPDIF_FORMAT_PCM);
                  EXPECT_EQ(status.Rate, c.input);
                  auto* in = static_cast<SpdifInChannel*>(Port(true, kSpdif, 0));
                  ASSERT_NE(in, nullptr);
                  const auto before = in->Deframer().Stats();
                  Sleep(2000);
                  std::vector<LONG> ring(1 << 17); // more than a second at 96 kHz
                  Bind(in, 0, ring);
                  Sleep(1000);
                  Unbind(in);
                  const auto after = in->Deframer().Stats();
                  EXPECT_EQ(after.ringUnderruns, before.ringUnderruns);
                  EXPECT_EQ(after.ringOverflows, 0u);
                  EXPECT_EQ(after.syncLosses, 0u);
                  EXPECT_EQ(after.parityErrors + after.preambleErrors + after.misplacedStarts, 0u);
                  const auto codes = Drain(listener, true);
                  EXPECT_EQ(Count(codes, ZENTOR_MSG_SPDIF_IN_CHANGED), 0u)
                      << "no status change while it stays locked";
                  std::vector<double> x(ring.begin() + 4096, ring.begin() + 4096 + (1 << 15));
                  for (double& v : x)
                      v /= 256;
                  const double hz = 1000.0 * (1 + c.ppm * 1e-6);
                  EXPECT_NEAR(
                      dspa::ToDb(dspa::FitTone(x, hz / c.device).amplitude / (0.5 * 0x7FFFFF)), 0.0,
                      0.05);
                  EXPECT_LE(dspa::ThdPlusNoiseDb(x, c.device, hz, 20, 20000), -90.0);

                  // The cable pulled: no input, told once.
                  {
                      auto parts = Device(port_).Plane().Lock();
                      parts->audio.AttachSpdifInput(parts.Now(), nullptr);
                  }
                  Sleep(50);
                  status = InStatus(h);
                  EXPECT_EQ(status.ReceiverState, ZENTOR_SPDIF_RECEIVER_NO_INPUT);
                  EXPECT_EQ(status.Format, ZENTOR_SPDIF_FORMAT_NONE);
                  EXPECT_EQ(status.Rate, 0u);
                  EXPECT_EQ(Count(Drain(listener, true), ZENTOR_MSG_SPDIF_IN_CHANGED), 1u);
                  CloseHandle(listener);
                  CloseHandle(events[0]);
                  CloseHandle(events[1]);
              });
}

INSTANTIATE_TEST_SUITE_P(Clocks, SpdifInRates,
                         testing::Values(InCase{48000, 48000, 500}, InCase{44100, 48000, -500},
                                         InCase{96000, 48000, 0}, InCase{192000, 96000, -500},
                                         InCase{48000, 88200, 500}),
                         [](const testing::TestParamInfo<InCase>& info) {
                             return std::to_string(info.param.input) + "_to_" +
                                    std::to_string(info.param.device) + "_" +
                                    (info.param.ppm < 0   ? "slow"
                                     : info.param.ppm > 0 ? "fast"
                                                          : "exact");
                         });

// A KS stream's buffers: consecutive pieces of one block, handed out in order.
class KsPlaybackBuffers : public KsBufferQueue {
public:
    explicit KsPlaybackBuffers(std::vector<UCHAR> data) : data_(std::move(data)) {}
    bool NextBuffer(UCHAR** data, ULONG* bytes) override {
        if (next_ + kPiece > data_.size())
            return false;
        *data = data_.data() + next_;
        *bytes = kPiece;
        return true;
    }
    void BufferDone() override { next_ += kPiece; }

private:
    static constexpr size_t kPiece = 4096;
    std::vector<UCHAR> data_;
    size_t next_ = 0;
};

// Non-PCM pass-through: a KS stream in the 16-bit two-channel format holds the S/PDIF output
// alone (ASIO and other formats refused meanwhile); its IEC 61937 bursts reach the
// interface's receiver bit for bit under the non-audio status, and subscribers hear 3041 when
// the output is taken and when it is given back. Once the stream's data runs out each missing
// buffer is counted with the driver's stream errors.
TEST_F(SpdifPathTest, ANonPcmStreamPassesItsBurstsThrough) {
    auto rx = std::make_shared<SpdifReceiver>();
    std::vector<peers::quintara::Iec61937Burst> sent;
    std::vector<UCHAR> bytes;
    for (UCHAR b = 0; b < 12; ++b) {
        peers::quintara::Iec61937Burst burst;
        burst.dataType = 1;
        burst.repetitionFrames = 1536;
        for (size_t i = 0; i < 1200; ++i)
            burst.payload.push_back(static_cast<UCHAR>(b * 31 + i * 7));
        for (std::uint16_t w : peers::quintara::BurstWords(burst)) {
            bytes.push_back(static_cast<UCHAR>(w));
            bytes.push_back(static_cast<UCHAR>(w >> 8));
        }
        sent.push_back(std::move(burst));
    }
    KsPlaybackBuffers buffers(bytes);
    KsStreamLink link;
    AsService([&](driver_test::QuintaraConfig& config) { config.signals.spdifOut = rx; },
              [&](Service& service, HANDLE h) {
                  ZENTOR_SOUND_DEVICE_CONFIG devices{};
                  devices.RenderCount = 1;
                  devices.Render[0].PortType = kSpdif;
                  devices.Render[0].PairCount = 1;
                  devices.Render[0].PortIndex[0] = 0;
                  devices.Render[0].EndpointId = 5;
                  ASSERT_EQ(Call(h, ZENTOR_IOCTL_SET_SOUND_DEVICES, &devices, sizeof devices), 0u);
                  HANDLE listener = control_test::Open();
                  HANDLE events[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                                      CreateEventW(nullptr, FALSE, FALSE, nullptr)};
                  ASSERT_EQ(control_test::SetEvents(listener, events[0], events[1]), 0u);
                  ASSERT_EQ(control_test::Register(listener, ZENTOR_CLIENT_SUBSCRIBER), 0u);
                  PrepareAt(service, h, 48000);
                  Drain(listener, true);
                  SoundDevice* sound =
                      Function().ChannelSet().FindSoundDevice(ZENTOR_SOUND_DEVICE_RENDER, 5);
                  ASSERT_NE(sound, nullptr);
                  ASSERT_EQ(sound->linkedCount, 1u);
                  const ULONG map[2] = {0, 1};
                  ASSERT_EQ(link.Init(kKsSample16Stereo, 2, map, 2, 64, &buffers), STATUS_SUCCESS);
                  auto* out = static_cast<SpdifOutChannel*>(Port(false, kSpdif, 0));
                  ASSERT_NE(out, nullptr);
                  Driver()->LockMutex();
                  EXPECT_EQ(out->OpenKs(kKsSample16Stereo), STATUS_SUCCESS);
                  EXPECT_EQ(out->OpenAsio(), AsNtStatus(ZENTOR_STATUS_IN_USE));
                  EXPECT_EQ(out->OpenKs(kKsSample32), AsNtStatus(ZENTOR_STATUS_IN_USE));
                  Driver()->UnlockMutex();
                  KIRQL irql = Driver()->LockSpin();
                  EXPECT_TRUE(sound->AddStreamLocked(&link));
                  Driver()->UnlockSpin(irql);
                  Sleep(500);
                  ZENTOR_SPDIF_OUT_STATUS status{};
                  ASSERT_EQ(Call(h, ZENTOR_IOCTL_GET_SPDIF_OUT_STATUS, &status, sizeof status,
                                 &status, sizeof status),
                            0u);
                  EXPECT_EQ(status.Format, ZENTOR_SPDIF_FORMAT_NON_PCM);
                  ZENTOR_STREAM_ERROR_COUNTERS errors{};
                  ASSERT_EQ(Call(h, ZENTOR_IOCTL_GET_STREAM_ERROR_COUNTERS, nullptr, 0, &errors,
                                 sizeof errors),
                            0u);
                  EXPECT_GT(errors.KsBufferMisses, 0u) << "the stream's data ran out";
                  irql = Driver()->LockSpin();
                  sound->RemoveStreamLocked(&link);
                  Driver()->UnlockSpin(irql);
                  Driver()->LockMutex();
                  EXPECT_EQ(out->CloseKs(), 0u);
                  Driver()->UnlockMutex();
                  EXPECT_EQ(Count(Drain(listener, true), ZENTOR_MSG_SPDIF_OUT_CHANGED), 2u);
                  CloseHandle(listener);
                  CloseHandle(events[0]);
                  CloseHandle(events[1]);
              });
    const auto& s = rx->Stats();
    EXPECT_EQ(s.parityErrors + s.preambleErrors + s.biphaseErrors + s.blockStartErrors +
                  s.orderErrors,
              0u);
    // The frames up to the next block start after the open are muted (the receiver sees one
    // status per block), so the first burst may be cut; every burst found is one sent, in
    // order.
    const auto& got = rx->Bursts().Bursts();
    ASSERT_GE(got.size(), 8u);
    size_t first = 0;
    while (first < sent.size() && sent[first].payload != got[0].payload)
        ++first;
    ASSERT_LE(first, 1u);
    for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_LT(first + i, sent.size());
        EXPECT_EQ(got[i].dataType, 1u);
        ASSERT_EQ(got[i].payload, sent[first + i].payload) << "burst " << i;
    }
    EXPECT_GT(s.validityFrames, 0u) << "V set under the non-PCM status";
}

} // namespace
} // namespace stream_test
