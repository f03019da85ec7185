// Signal sources, WAV files and captures, and the clocks everything is timed by.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <unistd.h>
#include <vector>

#include "peers/quintara/bus_time.h"
#include "peers/quintara/sample_clock.h"
#include "scripted_host.h"

namespace peers::quintara::test {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir()
        : path_(fs::temp_directory_path() /
                ("quintara_peer_" + std::to_string(::getpid()) + "_" +
                 testing::UnitTest::GetInstance()->current_test_info()->name())) {
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    fs::path operator/(const char* name) const { return path_ / name; }

private:
    fs::path path_;
};

std::vector<std::int32_t> Render(ChannelSource& s, std::uint64_t first, std::size_t n,
                                 std::uint32_t rate = 48000) {
    std::vector<std::int32_t> v(n);
    s.Render(first, rate, v);
    return v;
}

TEST(Sources, PatternsAreExactIntegersWhereverTheRunStarts) {
    RampSource ramp(0x7FFFFE, 1);
    EXPECT_EQ(Render(ramp, 0, 4),
              (std::vector<std::int32_t>{0x7FFFFE, 0x7FFFFF, -0x800000, -0x7FFFFF}));
    EXPECT_EQ(Render(ramp, 2, 2), (std::vector<std::int32_t>{-0x800000, -0x7FFFFF}));
    CounterSource counter(0x85);
    EXPECT_EQ(Render(counter, 0xFFFF, 2),
              (std::vector<std::int32_t>{Wrap24(0x85FFFF), Wrap24(0x850000)}));
    NoiseSource a(42, 0.5), b(42, 0.5), c(43, 0.5);
    const auto na = Render(a, 1000, 256);
    EXPECT_EQ(na, Render(b, 1000, 256));
    EXPECT_NE(na, Render(c, 1000, 256));
    for (auto v : na)
        EXPECT_LE(std::abs(v), kSampleMax / 2 + 1);
}

TEST(Sources, ASineHasItsFrequencyAndLevel) {
    SineSource sine(1000.0, SineSource::DbfsToAmplitude(-6.0));
    const auto v = Render(sine, 0, 48000);
    int crossings = 0;
    std::int32_t peak = 0;
    for (std::size_t i = 1; i < v.size(); ++i) {
        crossings += (v[i - 1] < 0) != (v[i] < 0);
        peak = std::max(peak, std::abs(v[i]));
    }
    EXPECT_NEAR(crossings, 2000, 1);
    EXPECT_NEAR(peak, std::pow(10.0, -6.0 / 20) * kSampleMax, 1);
    // Far into a run the phase is still exact: frame 48000 x 3600 repeats frame 0.
    EXPECT_EQ(Render(sine, 48000ull * 3600, 16), Render(sine, 0, 16));
}

TEST(Wav, WrittenFilesReadBackAtEverySampleSize) {
    TempDir dir;
    const std::vector<std::int32_t> samples{0,         1,        -1,        0x7FFFFF,
                                            -0x800000, 0x123456, -0x654321, 255};
    for (std::uint16_t bits : {16, 24, 32}) {
        SCOPED_TRACE(bits);
        const auto path = dir / "t.wav";
        {
            WavWriter w;
            ASSERT_EQ(w.Open(path, 96000, 2, bits), WavError::None);
            ASSERT_EQ(w.Write(samples), WavError::None);
        }
        WavData data;
        ASSERT_EQ(ReadWav(path, data), WavError::None);
        EXPECT_EQ(data.sampleRate, 96000u);
        EXPECT_EQ(data.channels, 2);
        EXPECT_EQ(data.bitsPerSample, bits);
        ASSERT_EQ(data.samples.size(), samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const std::int32_t want = bits == 16 ? samples[i] & ~0xFF : samples[i];
            EXPECT_EQ(data.samples[i], want) << i;
        }
    }
}

// A 16-bit mono file with one data chunk holding `data` bytes, for the damaged-file table.
TEST(Sources, DsdSourcesGiveIdleExactPatternsAndABalancedSine) {
    std::vector<std::uint8_t> bytes(64);
    DsdIdleSource idle;
    idle.Render(123, bytes);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(64, kDsdIdle));
    DsdPatternSource pattern(0xFE);
    pattern.Render(1, std::span(bytes).first(3));
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0x01);

    // Over whole periods the density of ones follows the sine: half on average, more in
    // the positive half period.
    constexpr std::uint32_t kBitRate = 2822400;
    DsdSineSource sine(1000.0, 0.5, kBitRate);
    std::vector<std::uint8_t> period(kBitRate / 1000 / 8);
    auto ones = [](std::span<const std::uint8_t> b) {
        int n = 0;
        for (auto x : b)
            n += std::popcount(x);
        return n;
    };
    sine.Render(0, period);
    const int bits = static_cast<int>(period.size() * 8);
    EXPECT_NEAR(ones(period), bits / 2, 2);
    const int firstHalf = ones(std::span(period).first(period.size() / 2));
    // (1 + 0.5 sin) / 2 summed over the positive half period: bits / 4 + 0.5 x bits / 2 pi.
    EXPECT_NEAR(firstHalf - bits / 4, 0.5 * bits / (2 * std::numbers::pi), bits / 100);
    // Asked again from the start it gives the same bits.
    std::vector<std::uint8_t> again(period.size());
    sine.Render(0, again);
    EXPECT_EQ(again, period);
}

std::vector<std::uint8_t> MonoWav(std::uint32_t dataSize, std::size_t dataBytes,
                                  std::uint16_t format = 1, std::uint16_t bits = 16,
                                  std::uint32_t fmtSize = 16) {
    std::vector<std::uint8_t> f;
    auto put = [&f](std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            f.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    f.insert(f.end(), {'R', 'I', 'F', 'F'});
    put(0, 4);
    f.insert(f.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(fmtSize, 4);
    put(format, 2);
    put(1, 2);
    put(8000, 4);
    put(8000u * bits / 8, 4);
    put(bits / 8, 2);
    put(bits, 2);
    f.insert(f.end(), {'d', 'a', 't', 'a'});
    put(dataSize, 4);
    for (std::size_t i = 0; i < dataBytes; ++i)
        f.push_back(static_cast<std::uint8_t>(i));
    return f;
}

TEST(Wav, DamagedOrForeignFilesAreRefusedAndSizesAreChecked) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> file;
        WavError error;
        std::size_t samples;
    };
    std::vector<std::uint8_t> notRiff = MonoWav(4, 4);
    notRiff[0] = 'X';
    std::vector<std::uint8_t> noData = MonoWav(4, 4);
    noData.resize(36);
    const std::vector<Case> cases = {
        {"good", MonoWav(6, 6), WavError::None, 3},
        {"data size beyond the file", MonoWav(1000, 7), WavError::None, 3},
        {"empty", {}, WavError::NotWave, 0},
        {"not RIFF", notRiff, WavError::NotWave, 0},
        {"format chunk too short", MonoWav(4, 4, 1, 16, 14), WavError::BadChunk, 0},
        {"format chunk past the end", MonoWav(4, 4, 1, 16, 4000), WavError::BadChunk, 0},
        {"floating point", MonoWav(4, 4, 3, 32), WavError::Unsupported, 0},
        {"8 bits", MonoWav(4, 4, 1, 8), WavError::Unsupported, 0},
        {"no data chunk", noData, WavError::NoData, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WavData data;
        EXPECT_EQ(ParseWav(c.file, data), c.error);
        EXPECT_EQ(data.samples.size(), c.samples);
    }
    WavData data;
    EXPECT_EQ(ReadWav("/nonexistent/quintara.wav", data), WavError::CannotOpen);
}

// A WAV file on input 0 reaches the IN packets; output 0 is captured into a WAV file.
TEST(Wav, FilesFeedInputsAndCaptureOutputsThroughTheDevice) {
    TempDir dir;
    auto data = std::make_shared<WavData>();
    data->sampleRate = 48000;
    data->channels = 2;
    for (int i = 0; i < 10; ++i) {
        data->samples.push_back(i * 1000);
        data->samples.push_back(-i);
    }
    const auto outPath = dir / "out.wav";
    auto capture = std::make_shared<WavCapture>(outPath, 48000);
    ASSERT_EQ(capture->Error(), WavError::None);

    ScriptedHost host;
    {
        auto parts = host.Plane().Lock();
        parts->audio.SetInputSource(0, std::make_shared<WavSource>(data, 0, true));
        parts->audio.SetInputSource(1, std::make_shared<WavSource>(data, 1, false));
        parts->audio.SetOutputCapture(0, capture);
    }
    host.Setup({1, true, 0x01, 0x01});
    const auto packets = host.Stream(64, 1024, [](BusMicroframe) {
        std::vector<std::uint32_t> q;
        for (int b = 0; b < 6; ++b) {
            q.push_back(I2sQuadlet(b + 1));
            q.push_back(I2sQuadlet(-(b + 1)));
        }
        return OutPacketBytes(6, q);
    });
    std::uint64_t n = 0;
    for (const auto& p : packets) {
        for (std::uint32_t b = 0; b < p.Blocks(2); ++b, ++n) {
            ASSERT_EQ(I2sSample(p.Quadlet(1 + 2 * b)), static_cast<std::int32_t>(n % 10) * 1000);
            ASSERT_EQ(I2sSample(p.Quadlet(2 + 2 * b)), n < 10 ? -static_cast<std::int32_t>(n) : 0);
        }
    }
    ASSERT_EQ(capture->Close(), WavError::None);
    WavData written;
    ASSERT_EQ(ReadWav(outPath, written), WavError::None);
    EXPECT_EQ(written.channels, 2);
    ASSERT_GT(written.Frames(), 300u);
    for (std::size_t f = 0; f < written.Frames(); ++f) {
        ASSERT_EQ(written.samples[2 * f], static_cast<std::int32_t>(f % 6) + 1);
        ASSERT_EQ(written.samples[2 * f + 1], -(static_cast<std::int32_t>(f % 6) + 1));
    }
}

TEST(Clocks, TheSampleClockCountsExactlyFromBusTime) {
    struct Case {
        std::uint32_t rate;
        std::int32_t ppm;
    };
    for (const Case c : {Case{44100, 0}, Case{44100, 7}, Case{384000, -999}, Case{88200, 1000}}) {
        SCOPED_TRACE(c.rate);
        SampleClock clock;
        const BusMicroframe start = 0x7FFFFFF00ll; // past the 32-bit frame wrap
        clock.Start(start, c.rate, c.ppm);
        const BusMicroframe hour = 3600 * kMicroframesPerSecond;
        const unsigned __int128 exact = static_cast<unsigned __int128>(hour) * c.rate *
                                        static_cast<unsigned>(1000000 + c.ppm) / 8000000000ull;
        EXPECT_EQ(clock.FramesBefore(start + hour), static_cast<std::uint64_t>(exact));
        EXPECT_EQ(clock.FramesBefore(start), 0u);
        const double perMicroframe = c.rate * (1.0 + c.ppm / 1e6) / 8000.0;
        for (BusMicroframe m = start; m < start + 2000; ++m) {
            const auto n = static_cast<double>(clock.FramesIn(m));
            ASSERT_TRUE(n == std::floor(perMicroframe) || n == std::ceil(perMicroframe)) << m;
        }
    }
}

TEST(Clocks, ChangingTheClockErrorKeepsTheFramesAlreadyCounted) {
    SampleClock clock;
    clock.Start(0, 48000, 0);
    const std::uint64_t before = clock.FramesBefore(8000);
    clock.SetPpm(8000, 100000);
    EXPECT_EQ(clock.FramesBefore(8000), before);
    EXPECT_EQ(clock.FramesBefore(16000), before + 52800);
    clock.SetPpm(16000, 500000); // limited to +10 %
    EXPECT_EQ(clock.Ppm(), SampleClock::kMaxPpm);
}

TEST(Clocks, TheBusClockCountsOnAcrossTheFrameNumberWrap) {
    BusClock clock;
    const BusMicroframe a = clock.Extend(0xFFFFFFFFu, 7);
    EXPECT_EQ(clock.Extend(0, 0), a + 1);
    EXPECT_EQ(clock.Extend(5, 3), a + 1 + 5 * 8 + 3);
    EXPECT_EQ(clock.Extend(4, 0), a + 1 + 4 * 8); // a late reading of an earlier frame
}

} // namespace
} // namespace peers::quintara::test
