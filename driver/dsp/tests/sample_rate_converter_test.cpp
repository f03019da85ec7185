// Every chain of the converter: frame counts over long runs, polarity, the delay at equal
// rates, and the quality of a 1 kHz tone at -1 dBFS (THD+N from a windowed spectrum).
#include "driver/dsp/sample_rate_converter.h"
#include "driver/dsp/tests/kernel_forms_each.h"
#include "driver/dsp/tests/sample_words.h"
#include "driver/dsp/tests/varied_samples.h"
#include "tools/dsp/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

struct Output {
    std::vector<LONG> left;
    std::vector<LONG> right;
};

// Runs the converter over the signal in packets of 1..24 frames (as the S/PDIF input
// converts them); the right channel carries the negated signal.
Output Convert(ULONG from, ULONG to, LONG offset, const std::vector<LONG>& signal,
               unsigned seed = 1) {
    auto converter = std::make_unique<SampleRateConverter>();
    EXPECT_TRUE(converter->Init(from, to));
    converter->SetRatioOffset(offset);
    std::vector<LONG> negated(signal.size());
    for (size_t i = 0; i < signal.size(); ++i)
        negated[i] = signal[i] == INT32_MIN ? INT32_MAX : -signal[i];
    std::mt19937 rng(seed);
    std::uniform_int_distribution<ULONG> packet(1, 24);
    Output out;
    LONG left[SampleRateConverter::MaxOutputFrames(24)];
    LONG right[SampleRateConverter::MaxOutputFrames(24)];
    for (size_t done = 0; done < signal.size();) {
        const ULONG n = std::min<ULONG>(packet(rng), static_cast<ULONG>(signal.size() - done));
        const ULONG produced = converter->Process(signal.data() + done, negated.data() + done, n,
                                                  left, right, std::size(left));
        out.left.insert(out.left.end(), left, left + produced);
        out.right.insert(out.right.end(), right, right + produced);
        done += n;
    }
    return out;
}

using dspa::Tone;

std::vector<double> Tail(const std::vector<LONG>& samples, size_t skip) {
    std::vector<double> v;
    for (size_t i = skip; i < samples.size(); ++i)
        v.push_back((samples[i] >> 8) / 8388608.0);
    return v;
}

TEST(SampleRateConverter, EveryChainGivesTheRatiosFrameCount) {
    for (ULONG from : kRates) {
        for (ULONG to : kRates) {
            // 2 s of input, in packets of random sizes.
            const std::vector<LONG> silence(2 * from);
            const Output out = Convert(from, to, 0, silence, from + to);
            EXPECT_NEAR(static_cast<double>(out.left.size()), 2.0 * to, 1.0)
                << from << " -> " << to;
        }
    }
}

TEST(SampleRateConverter, EveryChainPassesDcWithPositivePolarity) {
    for (ULONG from : kRates) {
        for (ULONG to : kRates) {
            const std::vector<LONG> dc(from / 10, 0x400000 << 8); // half scale, 100 ms
            const Output out = Convert(from, to, 0, dc);
            ASSERT_GT(out.left.size(), 2000u);
            // The mean of the settled output is the input within 2e-6 (the shared tables' uses
            // that take fewer taps than the table holds lose its outermost coefficients);
            // single samples may differ by the stopband's leakage of DC into the phases (below
            // -100 dB).
            double sum[2] = {};
            for (size_t i = out.left.size() - 1000; i < out.left.size(); ++i) {
                sum[0] += out.left[i] >> 8;
                sum[1] += out.right[i] >> 8;
                ASSERT_NEAR(out.left[i] >> 8, 0x400000, 42) << from << " -> " << to;
                ASSERT_NEAR(out.right[i] >> 8, -0x400000, 42) << from << " -> " << to;
            }
            EXPECT_NEAR(sum[0] / 1000, 0x400000, 8) << from << " -> " << to;
            EXPECT_NEAR(sum[1] / 1000, -0x400000, 8) << from << " -> " << to;
        }
    }
}

TEST(SampleRateConverter, EqualRatesDelayByTwelveFramesUnchanged) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<LONG> dist(-0x800000, 0x7FFFFF);
    std::vector<LONG> signal(3000);
    for (LONG& s : signal)
        s = dist(rng) << 8;
    for (ULONG rate : kRates) {
        const Output out = Convert(rate, rate, 0, signal);
        ASSERT_EQ(out.left.size(), signal.size()) << rate;
        for (size_t i = 0; i < signal.size(); ++i) {
            const LONG expected = i < 12 ? 0 : signal[i - 12];
            ASSERT_EQ(out.left[i], expected) << rate << " frame " << i;
            ASSERT_EQ(out.right[i], -expected) << rate << " frame " << i;
        }
    }
}

TEST(SampleRateConverter, NegativeOffsetGivesMoreFramesThanInput) {
    const LONG offset = static_cast<LONG>(std::lround(-208e-6 * (1 << 30)));
    const std::vector<LONG> silence(480000); // 10 s at 48 kHz
    const Output out = Convert(48000, 48000, offset, silence);
    // Each output advances the input by 1 - 208 ppm frames.
    EXPECT_NEAR(static_cast<double>(out.left.size()), 480000 / (1 - 208e-6), 2.0);
}

// One converter initialised for pair after pair (chains whose stages lay out more, fewer and
// other phases, then the first pair again) gives, after each Init, a fresh converter's samples:
// every layout its kernels read is laid out again for the new chain.
TEST(SampleRateConverter, InitForAnotherPairGivesAFreshConvertersSamples) {
    constexpr ULONG kPairs[][2] = {{88200, 48000},  {44100, 192000}, {48000, 88200},
                                   {192000, 44100}, {96000, 176400}, {88200, 48000}};
    const std::vector<LONG> left = VariedSamples(600, 0x7FFFFFFF, 31);
    const std::vector<LONG> right = VariedSamples(600, 0x7FFFFFFF, 32);
    const auto run = [&](SampleRateConverter& converter, const KernelForms& forms) {
        converter.SetRatioOffset(-223338);
        std::vector<LONG> out;
        LONG outLeft[SampleRateConverter::MaxOutputFrames(24)];
        LONG outRight[SampleRateConverter::MaxOutputFrames(24)];
        for (size_t done = 0; done < left.size(); done += 24) {
            const ULONG produced = converter.Process(left.data() + done, right.data() + done, 24,
                                                     outLeft, outRight, std::size(outLeft), forms);
            out.insert(out.end(), outLeft, outLeft + produced);
            out.insert(out.end(), outRight, outRight + produced);
        }
        return out;
    };
    dsp_test::ForEachKernelForms([&](const KernelForms& forms, const char* name) {
        auto reused = std::make_unique<SampleRateConverter>();
        for (const auto& pair : kPairs) {
            auto fresh = std::make_unique<SampleRateConverter>();
            ASSERT_TRUE(fresh->Init(pair[0], pair[1]));
            ASSERT_TRUE(reused->Init(pair[0], pair[1]));
            EXPECT_EQ(run(*reused, forms), run(*fresh, forms))
                << pair[0] << " -> " << pair[1] << ", " << name;
        }
    });
}

TEST(SampleRateConverter, PairOutsideTheTableProducesNothing) {
    SampleRateConverter converter;
    EXPECT_FALSE(converter.Init(32000, 48000));
    EXPECT_FALSE(converter.Init(48000, 22050));
    LONG in[8] = {1 << 8, 2 << 8};
    LONG out[64];
    EXPECT_EQ(converter.Process(in, in, 8, out, out, 64), 0u);
}

TEST(SampleRateConverter, OutputStopsAtTheCapacity) {
    SampleRateConverter converter;
    ASSERT_TRUE(converter.Init(44100, 192000));
    std::vector<LONG> in(24, 0x100);
    LONG left[200];
    LONG right[200];
    LONG sentinel = 0x5A5A5A5A;
    left[50] = right[50] = sentinel;
    EXPECT_EQ(converter.Process(in.data(), in.data(), 24, left, right, 50), 50u);
    EXPECT_EQ(left[50], sentinel);
    EXPECT_EQ(right[50], sentinel);
}

// THD+N of a 1 kHz tone at -1 dBFS over 20 Hz - 20 kHz and over the whole output band, and
// the gain of a 20 kHz tone; printed for every chain.
struct Quality {
    double thdnAudio;
    double thdnFull;
    double gain20k;
};

Quality Measure(ULONG from, ULONG to, LONG offset) {
    constexpr size_t kAnalysed = 1 << 16;
    const size_t skip = to / 20; // 50 ms of start-up
    const size_t frames = (kAnalysed + skip) * from / to + 64;
    const Output tone = Convert(from, to, offset, Tone(from, 1000, -1, frames));
    const std::vector<double> left = Tail(tone.left, skip);
    // With an offset every output advances the input by (1 + offset / 2^30) of F's frames.
    const double toneHz = 1000.0 * (1.0 + offset / 1073741824.0);
    Quality q;
    q.thdnAudio = dspa::ThdPlusNoiseDb(left, to, toneHz, 20, 20000);
    q.thdnFull = dspa::ThdPlusNoiseDb(left, to, toneHz, 20, to / 2.0);
    const Output high = Convert(from, to, offset, Tone(from, 20000, -1, frames));
    const std::vector<double> h = Tail(high.left, skip);
    const double hz = 20000.0 * (1.0 + offset / 1073741824.0);
    q.gain20k = dspa::ToDb(dspa::FitTone(h, hz / to).amplitude / std::pow(10.0, -1 / 20.0));
    return q;
}

TEST(SampleRateConverter, EveryChainKeepsAOneKilohertzToneClean) {
    std::printf("chain            THD+N 20 Hz-20 kHz   whole band   gain at 20 kHz\n");
    for (ULONG from : kRates) {
        for (ULONG to : kRates) {
            const Quality q = Measure(from, to, 0);
            std::printf("%6u -> %6u   %8.1f dB          %8.1f dB   %+.4f dB\n", from, to,
                        q.thdnAudio, q.thdnFull, q.gain20k);
            EXPECT_LE(q.thdnAudio, -96.0) << from << " -> " << to;
            EXPECT_NEAR(q.gain20k, 0.0, 0.05) << from << " -> " << to;
        }
    }
}

TEST(SampleRateConverter, TrackedOffsetKeepsAOneKilohertzToneClean) {
    // The S/PDIF input's tracking: -208 ppm moves the final stage through all its phases.
    const LONG offset = static_cast<LONG>(std::lround(-208e-6 * (1 << 30)));
    std::printf("chain at -208 ppm  THD+N 20 Hz-20 kHz   whole band\n");
    for (ULONG from : kRates) {
        for (ULONG to : kRates) {
            const Quality q = Measure(from, to, offset);
            std::printf("%6u -> %6u     %8.1f dB          %8.1f dB\n", from, to, q.thdnAudio,
                        q.thdnFull);
            EXPECT_LE(q.thdnAudio, -96.0) << from << " -> " << to;
        }
    }
}

// Every chain's exact output over a varied input of internal words (full-scale noise, square
// waves and alternations between 0x7FFFFFFF and 0x80000000, impulses, a tone, quiet noise), in
// packets of random sizes, at the nominal ratio and at three tracked offsets; pinned as a
// digest of every sample, taken from the plain scalar kernels. A faster converter must give
// these samples.
TEST(SampleRateConverter, EveryChainIsBitExactAsPinned) {
    // [input][output]
    constexpr std::uint64_t kPinned[6][6] = {
        {0x5fa1f8f537057f48ull, 0x9060412d9ecf61b7ull, 0x1ac72dec7f4933d5ull, 0x4f107702a274817dull,
         0x0be16f3737020913ull, 0xfe175879a3a8a195ull},
        {0xe02e17f4f9d6b6c7ull, 0xef73827a5d720e34ull, 0x9b43db775291202eull, 0xb812710b253260e3ull,
         0x268cb17806cab39bull, 0xf420bf352fe4d511ull},
        {0x07c6773ada73a55bull, 0xdb723481ca46ce25ull, 0x25e39a83eb0efabaull, 0xe70db1d1317c1c89ull,
         0x71b9d90e8dfc0419ull, 0x490237d3cf01762dull},
        {0xabeb23d53bec69edull, 0xe0c95f3ee30fafcbull, 0x5588758149def3a5ull, 0x1fb2caef60847efcull,
         0xe34de12d4b034c50ull, 0x4e5a5dfa9e0d99c3ull},
        {0x3501048c4568ea11ull, 0x71c079f46ebd49bbull, 0x3cba19bd871d3319ull, 0x9b64bf2917de001full,
         0xa34128a4f5bf769aull, 0xc0eaadb72a3bd5ddull},
        {0xf5a20910c3286cdcull, 0x0480f59f4c11c1b9ull, 0xc040872db0825aafull, 0x770725d4cf53afddull,
         0x38b144aa50c46665ull, 0x9c4242447f468dbeull},
    };
    constexpr LONG kOffsets[] = {0, -223338, 3000001, -SampleRateConverter::kMaxRatioOffset};
    const std::vector<LONG> left = VariedSamples(2400, 0x7FFFFFFF, 21);
    const std::vector<LONG> right = VariedSamples(2400, 0x7FFFFFFF, 22);
    dsp_test::ForEachKernelForms([&](const KernelForms& forms, const char* name) {
        for (size_t from = 0; from < std::size(kRates); ++from) {
            for (size_t to = 0; to < std::size(kRates); ++to) {
                dsp_test::Digest digest;
                for (LONG offset : kOffsets) {
                    auto converter = std::make_unique<SampleRateConverter>();
                    ASSERT_TRUE(converter->Init(kRates[from], kRates[to]));
                    converter->SetRatioOffset(offset);
                    std::mt19937 rng(static_cast<unsigned>(from * 6 + to));
                    std::uniform_int_distribution<ULONG> packet(1, 24);
                    LONG outLeft[SampleRateConverter::MaxOutputFrames(24)];
                    LONG outRight[SampleRateConverter::MaxOutputFrames(24)];
                    for (size_t done = 0; done < left.size();) {
                        const ULONG n =
                            std::min<ULONG>(packet(rng), static_cast<ULONG>(left.size() - done));
                        const ULONG produced =
                            converter->Process(left.data() + done, right.data() + done, n, outLeft,
                                               outRight, std::size(outLeft), forms);
                        for (ULONG i = 0; i < produced; ++i) {
                            digest.Add(outLeft[i]);
                            digest.Add(outRight[i]);
                        }
                        digest.Add(static_cast<LONG>(produced));
                        done += n;
                    }
                }
                EXPECT_EQ(digest.Value(), kPinned[from][to])
                    << kRates[from] << " -> " << kRates[to] << ", " << name;
            }
        }
    });
}

} // namespace
