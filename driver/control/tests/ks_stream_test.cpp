// Wave streams of the KS audio driver stand-in through the real driver: a render stream's
// pattern arrives bit-exact at the interface's output, a capture stream records the
// interface's input bit-exact, in each sample format; the attach rules; a non-PCM stream on
// the S/PDIF output across an unprepare; every buffer back.
#include <cstring>

#include "driver/control/tests/asio_client.h"
#include "driver/control/tests/ks_fixture.h"
#include "peers/quintara/audio_capture.h"
#include "peers/quintara/iec61937.h"
#include "peers/quintara/signal_source.h"
#include "peers/quintara/spdif_receiver.h"

namespace ks_test {
namespace {

using peers::quintara::CounterSource;

constexpr UCHAR kLeftTag = 0x21; // the counters on I2S input 1
constexpr UCHAR kRightTag = 0x31;

ULONG BytesPerSample(ULONG format) {
    return format == ZENTOR_KS_FORMAT_24BIT_PACKED ? 3 : format == ZENTOR_KS_FORMAT_32BIT ? 4 : 2;
}

// The 24-bit value a KS sample stands for (16-bit samples: their 16 bits at the top).
LONG Decode(const UCHAR* at, ULONG format) {
    ULONG word = 0;
    switch (BytesPerSample(format)) {
    case 4:
        std::memcpy(&word, at, 4);
        return static_cast<LONG>(word) >> 8;
    case 3:
        word = ULONG(at[0]) << 8 | ULONG(at[1]) << 16 | ULONG(at[2]) << 24;
        return static_cast<LONG>(word) >> 8;
    default:
        word = ULONG(at[0]) << 16 | ULONG(at[1]) << 24;
        return static_cast<LONG>(word) >> 8;
    }
}

void Encode(UCHAR* at, LONG value24, ULONG format) {
    const ULONG word = static_cast<ULONG>(value24) << 8;
    const ULONG bytes = BytesPerSample(format);
    for (ULONG i = 0; i < bytes; ++i)
        at[i] = static_cast<UCHAR>(word >> (8 * (4 - bytes + i)));
}

// What a format keeps of a 24-bit value.
LONG Kept(LONG value24, ULONG format) {
    return BytesPerSample(format) == 2 ? LONG(ULONG(value24) & 0xFFFFFF00u) : value24;
}

// Counted frames in a recording: every left sample of the left tag, every right of the right
// tag, the counters rising by one. The number checked.
size_t ExpectCounted(const std::vector<UCHAR>& bytes, ULONG format) {
    const ULONG sample = BytesPerSample(format);
    const size_t frames = bytes.size() / (2 * sample);
    size_t first = 0;
    while (first < frames && (Decode(&bytes[2 * sample * first], format) >> 16 & 0xFF) != kLeftTag)
        ++first;
    if (sample == 2) {
        // 16-bit samples drop the counter's low byte: start where the kept value changes.
        const LONG start = first < frames ? Decode(&bytes[2 * sample * first], format) : 0;
        while (first < frames && Decode(&bytes[2 * sample * first], format) == start)
            ++first;
    }
    LONG counter = -1;
    size_t n = 0;
    for (size_t f = first; f < frames; ++f, ++n) {
        const LONG left = Decode(&bytes[2 * sample * f], format);
        const LONG right = Decode(&bytes[2 * sample * f + sample], format);
        if (counter < 0)
            counter = left & 0xFFFF;
        if (left != Kept(CounterSource::Value(kLeftTag, counter), format) ||
            right != Kept(CounterSource::Value(kRightTag, counter), format)) {
            ADD_FAILURE() << "frame " << f << " of " << frames << ": " << std::hex << left << " "
                          << right << " after counter " << (counter - 1);
            break;
        }
        counter = (counter + 1) & 0xFFFF;
    }
    return n;
}

// Each format records the input counters bit-exact (16-bit formats their upper 16 bits).
TEST_F(KsTest, ACaptureStreamRecordsTheInputInEachFormat) {
    PlugAndServe();
    const ZENTOR_KS_ENDPOINT capture = Endpoint(ZENTOR_KS_ENDPOINT_CAPTURE);
    for (ULONG format : {ZENTOR_KS_FORMAT_32BIT, ZENTOR_KS_FORMAT_16BIT,
                         ZENTOR_KS_FORMAT_24BIT_PACKED, ZENTOR_KS_FORMAT_16BIT_STEREO}) {
        SCOPED_TRACE(format);
        auto stream =
            Ks()->OpenCapture(capture.Handle, 48000, format, 2 * 240 * BytesPerSample(format));
        ASSERT_NE(stream, nullptr);
        ASSERT_TRUE(stream->Attach(2));
        RunFor(100);
        stream->Close();
        EXPECT_GT(ExpectCounted(stream->Recorded(), format), 4000u);
    }
    ExpectLedgerClean();
}

// A render stream's counters reach output 0 through the mixer's default routing bit-exact.
class KsRenderTest : public KsTest, public testing::WithParamInterface<ULONG> {};

TEST_P(KsRenderTest, ARenderStreamPlaysBitExactAtTheOutput) {
    const ULONG format = GetParam();
    auto played = std::make_shared<peers::quintara::MemoryCapture>();
    PlugAndServe([&](driver_test::QuintaraConfig& config) {
        config.signals.outputs.push_back({0, played});
    });
    const ZENTOR_KS_ENDPOINT render = Endpoint(ZENTOR_KS_ENDPOINT_RENDER_KIND1);
    const ULONG sample = BytesPerSample(format);
    auto stream = Ks()->OpenRender(
        render.Handle, 48000, format,
        [&](std::uint8_t* bytes, size_t count, std::uint64_t offset) {
            for (size_t i = 0; i < count; ++i) {
                const std::uint64_t at = offset + i;
                const std::uint64_t frame = at / (2 * sample);
                const bool right = at / sample % 2 != 0;
                UCHAR encoded[4];
                Encode(encoded, Kept(CounterSource::Value(right ? 0x51 : 0x41, frame), format),
                       format);
                bytes[i] = encoded[at % sample];
            }
        },
        2 * 240 * sample);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Attach(2));
    RunFor(300);
    stream->Close();
    StopService();
    const auto& samples = played->Samples();
    size_t f = 0;
    while (f < played->Frames() && (samples[2 * f] >> 16 & 0xFF) != 0x41)
        ++f;
    const size_t first = f;
    for (; f < played->Frames() && (samples[2 * f] >> 16 & 0xFF) == 0x41; ++f) {
        const size_t n = f - first;
        ASSERT_EQ(samples[2 * f], Kept(CounterSource::Value(0x41, n), format)) << "frame " << f;
        ASSERT_EQ(samples[2 * f + 1], Kept(CounterSource::Value(0x51, n), format)) << "frame " << f;
    }
    EXPECT_GT(f - first, 10000u);
    ExpectLedgerClean();
}

INSTANTIATE_TEST_SUITE_P(Formats, KsRenderTest,
                         testing::Values(ZENTOR_KS_FORMAT_32BIT, ZENTOR_KS_FORMAT_24BIT_PACKED,
                                         ZENTOR_KS_FORMAT_16BIT_STEREO));

struct AttachCase {
    const char* name;
    ULONG format;
    ULONG endpointChannels;
    ULONG channelsUsed;
    bool attaches;
};

// The attach rules: the format given at open, the endpoint's channel count, at most that many
// channels used, exactly two for 16-bit stereo; a second attach fails.
TEST_F(KsTest, AttachChecksFormatAndChannels) {
    PlugAndServe();
    const ZENTOR_KS_ENDPOINT capture = Endpoint(ZENTOR_KS_ENDPOINT_CAPTURE);
    auto stereo = Ks()->OpenCapture(capture.Handle, 48000, ZENTOR_KS_FORMAT_16BIT_STEREO);
    ASSERT_NE(stereo, nullptr);
    const AttachCase cases[] = {
        {"another format than at open", ZENTOR_KS_FORMAT_16BIT, 2, 2, false},
        {"wrong endpoint channel count", ZENTOR_KS_FORMAT_16BIT_STEREO, 4, 2, false},
        {"more channels used than the endpoint has", ZENTOR_KS_FORMAT_16BIT_STEREO, 2, 4, false},
        {"16-bit stereo with one channel", ZENTOR_KS_FORMAT_16BIT_STEREO, 2, 1, false},
        {"16-bit stereo with two channels", ZENTOR_KS_FORMAT_16BIT_STEREO, 2, 2, true},
        {"a second attach", ZENTOR_KS_FORMAT_16BIT_STEREO, 2, 2, false},
    };
    for (const AttachCase& c : cases) {
        SCOPED_TRACE(c.name);
        ZENTOR_KS_STREAM_FORMAT record{};
        record.EndpointChannels = c.endpointChannels;
        record.ChannelsUsed = c.channelsUsed;
        EXPECT_EQ(stereo->Attach(record, c.format), c.attaches);
    }
    // One channel of two, 32-bit: the frame is that one channel.
    auto mono = Ks()->OpenCapture(capture.Handle, 48000, ZENTOR_KS_FORMAT_32BIT);
    ASSERT_NE(mono, nullptr);
    EXPECT_TRUE(mono->Attach(1));
    RunFor(50);
    stereo->Detach();
    mono->Close();
    const std::vector<UCHAR> left = mono->Recorded();
    ASSERT_GT(left.size(), 4000u);
    size_t first = 0;
    while (first + 4 <= left.size() && (Decode(&left[first], 0) >> 16 & 0xFF) != kLeftTag)
        first += 4;
    for (size_t at = first; at + 4 <= left.size(); at += 4)
        ASSERT_EQ(Decode(&left[at], 0) >> 16 & 0xFF, kLeftTag) << "byte " << at;
    EXPECT_TRUE(stereo->Attach(2)) << "attached again after the detach";
    stereo->Close();
    ExpectLedgerClean();
}

// IEC 61937 bursts, one every 1536 frames, whose first payload byte numbers them.
class NumberedBursts {
public:
    static constexpr size_t kCount = 64;
    static constexpr size_t kBytes = 4 * 1536; // one burst's frames, 16-bit stereo

    NumberedBursts() {
        for (size_t b = 0; b < kCount; ++b) {
            const peers::quintara::Iec61937Burst burst = Burst(b);
            for (std::uint16_t w : peers::quintara::BurstWords(burst)) {
                bytes_.push_back(static_cast<UCHAR>(w));
                bytes_.push_back(static_cast<UCHAR>(w >> 8));
            }
        }
    }
    static peers::quintara::Iec61937Burst Burst(size_t number) {
        peers::quintara::Iec61937Burst burst;
        burst.dataType = 1;
        burst.repetitionFrames = 1536;
        burst.payload.push_back(static_cast<UCHAR>(number));
        for (size_t i = 1; i < 1200; ++i)
            burst.payload.push_back(static_cast<UCHAR>(number * 31 + i * 7));
        return burst;
    }
    void Write(std::uint8_t* bytes, size_t count, std::uint64_t offset) const {
        for (size_t i = 0; i < count; ++i)
            bytes[i] = bytes_[(offset + i) % bytes_.size()];
    }

private:
    std::vector<UCHAR> bytes_;
};

// The bursts found from `first` on: each one sent, whole, numbers rising; their count. The
// first of them may be one that a stop cut short (its payload completed by silence): it is
// passed over when `firstMayBeCut` says so.
size_t ExpectSentBursts(const std::vector<peers::quintara::Iec61937Burst>& got, size_t first,
                        bool firstMayBeCut = false) {
    auto sent = [](const peers::quintara::Iec61937Burst& burst) {
        return !burst.payload.empty() &&
               burst.payload == NumberedBursts::Burst(burst.payload[0]).payload;
    };
    if (firstMayBeCut && first < got.size() && !sent(got[first]))
        ++first;
    size_t checked = 0;
    int last = -1;
    for (size_t i = first; i < got.size(); ++i, ++checked) {
        if (got[i].payload.empty()) {
            ADD_FAILURE() << "burst " << i << " is empty";
            return checked;
        }
        const int number = got[i].payload[0];
        EXPECT_EQ(got[i].dataType, 1u) << "burst " << i;
        EXPECT_GT(number, last) << "burst " << i;
        if (!sent(got[i])) {
            ADD_FAILURE() << "burst " << i << " (number " << number << ") differs";
            return checked;
        }
        last = number;
    }
    return checked;
}

// A stream in the non-PCM format (16-bit stereo on the S/PDIF output) stays open across an
// unprepare and a prepare, as around a rate change. The unprepare detaches it and lets go of
// the output; the attach after the prepare takes the output again: its bursts reach the
// interface's receiver bit for bit under the non-PCM status before and after, and an ASIO
// open of the output is refused while the stream holds it.
TEST_F(KsTest, ANonPcmStreamHoldsTheSpdifOutputAgainAfterAnUnprepare) {
    auto rx = std::make_shared<peers::quintara::SpdifReceiver>();
    ZENTOR_SOUND_DEVICE_ENTRY& spdif = script_.devices.Render[script_.devices.RenderCount++];
    spdif.PortType = ZENTOR_PORT_TYPE_SPDIF;
    spdif.PairCount = 1;
    spdif.PortIndex[0] = 0;
    spdif.Kind = 0;
    spdif.EndpointId = 5;
    script_.asioChannels.OutputCount = 1;
    script_.asioChannels.Outputs[0] =
        control_test::Entry(ZENTOR_PORT_TYPE_SPDIF, 0, 0, u"S/PDIF Out L");
    PlugAndServe([&](driver_test::QuintaraConfig& config) { config.signals.spdifOut = rx; });
    const ULONGLONG deviceId = DeviceList().Devices[0].DeviceId;
    auto outputFormat = [&] {
        ZENTOR_SPDIF_OUT_STATUS status{};
        Run(u"panel.exe", [&] {
            HANDLE h = control_test::Open();
            EXPECT_EQ(control_test::Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &deviceId, sizeof deviceId),
                      0u);
            EXPECT_EQ(control_test::Call(h, ZENTOR_IOCTL_GET_SPDIF_OUT_STATUS, &status,
                                         sizeof status, &status, sizeof status),
                      0u);
            CloseHandle(h);
            return 0u;
        });
        return status.Format;
    };

    const NumberedBursts bursts;
    auto stream = Ks()->OpenRender(
        Endpoint(ZENTOR_KS_ENDPOINT_RENDER).Handle, 48000, ZENTOR_KS_FORMAT_16BIT_STEREO,
        [&](std::uint8_t* bytes, size_t count, std::uint64_t offset) {
            bursts.Write(bytes, count, offset);
        },
        NumberedBursts::kBytes / 4);
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(stream->Attach(2));
    RunFor(300);
    EXPECT_EQ(outputFormat(), ZENTOR_SPDIF_FORMAT_NON_PCM);
    const size_t before = rx->Bursts().Bursts().size();
    EXPECT_GE(ExpectSentBursts(rx->Bursts().Bursts(), 0), 5u);

    script_.restart = true;
    ASSERT_TRUE(RunUntil([&] {
        return !script_.restart.load() && StreamingState() == ZENTOR_STREAMING_STATE_RUNNING;
    }));
    ASSERT_TRUE(stream->Attach(2)) << "attached again after the unprepare";
    RunFor(300);
    EXPECT_EQ(outputFormat(), ZENTOR_SPDIF_FORMAT_NON_PCM);
    EXPECT_GE(ExpectSentBursts(rx->Bursts().Bursts(), before, true), 5u)
        << "bursts after the attach";
    Run(u"asio.exe", [&] {
        control_test::AsioClient asio;
        const control_test::ChannelIds ids = control_test::ListChannels(asio.Handle());
        EXPECT_EQ(ids.outputs.size(), 1u);
        if (!ids.outputs.empty()) {
            EXPECT_EQ(asio.Enable(ids.outputs[0]), DWORD(ZENTOR_STATUS_IN_USE));
        }
        return 0u;
    });
    stream->Close();
    // The stop in between cuts one channel-status block short; nothing else is out of place.
    const auto& s = rx->Stats();
    EXPECT_EQ(s.parityErrors + s.preambleErrors + s.biphaseErrors + s.orderErrors, 0u);
    EXPECT_LE(s.blockStartErrors, 1u);
    ExpectLedgerClean();
}

} // namespace
} // namespace ks_test
