// The kernels against a direct double-precision convolution on random input, fed in calls
// of random lengths so that the phase must carry across calls.
#include "driver/dsp/fir_kernels.h"
#include "driver/dsp/phono_tables.h"
#include "driver/dsp/stage_history.h"
#include "driver/dsp/stage_tables.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct Signal {
    std::vector<LONG> interleaved; // 24-bit values
    LONG At(LONGLONG frame, int side) const {
        return frame < 0 ? 0 : interleaved[2 * static_cast<size_t>(frame) + side];
    }
};

Signal RandomSignal(size_t frames, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<LONG> dist(-0x800000, 0x7FFFFF);
    Signal s;
    s.interleaved.resize(2 * frames);
    for (LONG& v : s.interleaved)
        v = dist(rng);
    return s;
}

// Feeds `signal` through `run` in calls of 1..max frames via a StageHistory of `history`
// frames; returns the interleaved output.
template <typename Run>
std::vector<LONG> Feed(const Signal& signal, ULONG history, ULONG maxCall, unsigned seed, Run run) {
    StageHistory h;
    h.Init(history);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<ULONG> length(1, maxCall);
    std::vector<LONG> out;
    std::vector<LONG> buffer(2 * 8 * maxCall + 16);
    const size_t frames = signal.interleaved.size() / 2;
    for (size_t done = 0; done < frames;) {
        const ULONG n = std::min<ULONG>(length(rng), static_cast<ULONG>(frames - done));
        const LONG* first = h.Append(signal.interleaved.data() + 2 * done, n);
        const ULONG produced = run(first, n, buffer.data());
        out.insert(out.end(), buffer.begin(), buffer.begin() + 2 * produced);
        done += n;
    }
    return out;
}

struct RationalCase {
    const char* name;
    const LONG* table;
    ULONG l, m, taps;
    LONG gain;
};

TEST(FirKernels, FirRationalMatchesDirectConvolution) {
    const RationalCase cases[] = {
        {"A1 160/147", kTableA, 160, 147, 102, 20480},
        {"A2 147/160", kTableA, 147, 160, 111, 18816},
        {"C1 80/147", kTableC, 80, 147, 136, 10240},
        {"H2 1/2", kTableH, 1, 2, 104, 16384},
        {"K3 1/4", kTableK, 1, 4, 208, 16384},
        {"K1 2/1", kTableK1, 2, 1, 16, kGainOne},
        {"negative use", kTableH, 2, 1, 52, -kGainOne},
        {"unit gain 1/1", kTableH, 1, 1, 104, 0x4000},
    };
    const Signal signal = RandomSignal(1500, 7);
    for (const RationalCase& c : cases) {
        PolyphaseStage stage{c.table, c.l, c.m, c.taps, c.gain, 0};
        const std::vector<LONG> out =
            Feed(signal, c.taps, 60, 11, [&](const LONG* first, ULONG n, LONG* o) {
                return FirRational(stage, first, n, o);
            });
        // Output j of the whole run is phase (j M) mod L after input frame floor(j M / L).
        const size_t expected = (signal.interleaved.size() / 2 * c.l + c.m - 1) / c.m;
        ASSERT_EQ(out.size() / 2, expected) << c.name;
        for (size_t j = 0; j < expected; ++j) {
            const ULONGLONG pos = j * c.m;
            const LONGLONG newest = static_cast<LONGLONG>(pos / c.l);
            const ULONG d = static_cast<ULONG>(pos % c.l);
            for (int side = 0; side < 2; ++side) {
                double acc = 0;
                for (ULONG k = 0; k < c.taps; ++k)
                    acc += static_cast<double>(signal.At(newest - k, side)) * c.table[d + k * c.l];
                const double exact = acc / 1073741824.0 * c.gain / 32768.0;
                // Two truncations: before and after the gain.
                ASSERT_NEAR(out[2 * j + side], exact, 2.0) << c.name << " output " << j;
            }
        }
    }
}

// The folded kernel gives FirRational's samples exactly, for the linear-phase tables it runs
// (the phono equaliser's main filters, odd lengths, and its decimators), at steps of one and
// two, with the phase carried across calls of random lengths and full-scale input.
TEST(FirKernels, FirSymmetricGivesFirRationalsSamples) {
    const RationalCase cases[] = {
        {"phono 48 kHz 1/1", kPhono48000, 1, 1, kPhono48000Taps, 0x4000},
        {"phono 44.1 kHz 1/1", kPhono44100, 1, 1, kPhono44100Taps, 0x4000},
        {"H 1/2", kTableH, 1, 2, kTableHSize, 16384},
        {"I 1/2", kTableI, 1, 2, kTableISize, 16384},
        {"H even 1/1, negative gain", kTableH, 1, 1, kTableHSize, -kGainOne},
    };
    const Signal signal = RandomSignal(3000, 9);
    for (const RationalCase& c : cases) {
        ASSERT_TRUE(IsSymmetric(c.table, c.taps)) << c.name;
        PolyphaseStage reference{c.table, c.l, c.m, c.taps, c.gain, 0};
        PolyphaseStage folded = reference;
        const auto direct = Feed(signal, c.taps, 60, 4, [&](const LONG* first, ULONG n, LONG* o) {
            return FirRational(reference, first, n, o);
        });
        const auto fast = Feed(signal, c.taps, 60, 4, [&](const LONG* first, ULONG n, LONG* o) {
            return FirSymmetric(folded, first, n, o);
        });
        EXPECT_EQ(fast, direct) << c.name;
        EXPECT_EQ(folded.phase, reference.phase) << c.name;
    }
    // A table that is not symmetric is told apart.
    const LONG skewed[] = {1, 2, 3, 1};
    EXPECT_FALSE(IsSymmetric(skewed, 4));
    EXPECT_TRUE(IsSymmetric(skewed, 1));
}

TEST(FirKernels, FirInterpolate2MatchesDirectConvolutionWithItsSign) {
    const Signal signal = RandomSignal(800, 3);
    for (LONG sign : {1, -1}) {
        const std::vector<LONG> out =
            Feed(signal, 96, 37, 5, [&](const LONG* first, ULONG n, LONG* o) {
                return FirInterpolate2(kTableI, 96, sign, first, n, o);
            });
        ASSERT_EQ(out.size(), 2 * signal.interleaved.size());
        for (size_t j = 0; j < out.size() / 2; ++j) {
            const LONGLONG newest = static_cast<LONGLONG>(j / 2);
            for (int side = 0; side < 2; ++side) {
                double acc = 0;
                for (ULONG k = 0; k < 96; ++k)
                    acc +=
                        static_cast<double>(signal.At(newest - k, side)) * kTableI[2 * k + j % 2];
                ASSERT_NEAR(out[2 * j + side], sign * acc / 1073741824.0, 1.0) << j;
            }
        }
    }
}

TEST(FirKernels, FinalStageAtOffsetZeroIsAnExactDelayOfTwelveFrames) {
    const Signal signal = RandomSignal(500, 9);
    FinalStage stage{0, 0};
    const std::vector<LONG> out =
        Feed(signal, kFinalTaps, 48, 1,
             [&](const LONG* first, ULONG n, LONG* o) { return FirFinal(stage, first, n, o); });
    ASSERT_EQ(out.size(), signal.interleaved.size());
    for (size_t j = 0; j < out.size() / 2; ++j)
        for (int side = 0; side < 2; ++side)
            ASSERT_EQ(out[2 * j + side], signal.At(static_cast<LONGLONG>(j) - 12, side)) << j;
}

TEST(FirKernels, FinalStageBlendsRowsAtTheTrackedPosition) {
    // Against the same bank evaluated in double precision at every output's position.
    const Signal signal = RandomSignal(600, 4);
    const LONG offset = -223338; // about -208 ppm
    FinalStage stage{0, offset};
    const std::vector<LONG> out =
        Feed(signal, kFinalTaps, 30, 2,
             [&](const LONG* first, ULONG n, LONG* o) { return FirFinal(stage, first, n, o); });
    LONGLONG n = 0;
    size_t j = 0;
    for (LONGLONG frame = 0; frame < 600; ++frame, n -= 1LL << 30) {
        for (; n < (1LL << 30); n += (1LL << 30) + offset, ++j) {
            ASSERT_LT(j, out.size() / 2);
            const ULONG p = static_cast<ULONG>(n >> 22);
            const double f = static_cast<double>((n >> 7) & 0x7FFF) / 32768.0;
            for (int side = 0; side < 2; ++side) {
                double a = 0;
                double b = 0;
                for (ULONG k = 0; k < kFinalTaps; ++k) {
                    a += signal.At(frame - k, side) * static_cast<double>(kTableFinal[p][k]);
                    b += signal.At(frame - k, side) * static_cast<double>(kTableFinal[p + 1][k]);
                }
                const double exact = (a + f * (b - a)) / 2147483648.0;
                ASSERT_NEAR(out[2 * j + side], exact, 1.5) << j;
            }
        }
    }
    EXPECT_EQ(j, out.size() / 2);
    EXPECT_GT(j, 600u); // a negative offset gives more outputs than inputs
}

} // namespace
