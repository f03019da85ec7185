// The kernels against a direct double-precision convolution on random input, fed in calls
// of random lengths so that the phase must carry across calls.
#include "driver/dsp/fir_kernel_forms.h"
#include "driver/dsp/fir_kernels.h"
#include "driver/dsp/phono_tables.h"
#include "driver/dsp/stage_history.h"
#include "driver/dsp/stage_tables.h"
#include "driver/dsp/tests/kernel_forms_each.h"
#include "driver/dsp/tests/sample_words.h"
#include "driver/dsp/tests/varied_samples.h"
#include "driver/dsp/upmixer_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string_view>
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
    std::vector<LONG> buffer(2 * 32 * (maxCall + 1)); // up to 32 outputs per input frame
    const size_t frames = signal.interleaved.size() / 2;
    for (size_t done = 0; done < frames;) {
        const ULONG n = std::min<ULONG>(length(rng), static_cast<ULONG>(frames - done));
        const HistoryWindow window = h.Append(signal.interleaved.data() + 2 * done, n);
        EXPECT_EQ(window.frames, n);
        const ULONG produced = run(window.first, n, buffer.data());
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

// The largest input magnitude whose products and sums fit the kernels' 64-bit sums: the
// largest sum of |coefficients| that one output takes.
// Coefficient k of phase d is table[d x phaseStep + k x tapStep].
LONG SafePeak(const LONG* table, ULONG phases, ULONG phaseStep, ULONG tapStep, ULONG taps) {
    LONGLONG worst = 1;
    for (ULONG d = 0; d < phases; ++d) {
        LONGLONG sum = 0;
        for (ULONG k = 0; k < taps; ++k)
            sum += std::abs(LONGLONG(table[d * phaseStep + k * tapStep]));
        worst = std::max(worst, sum);
    }
    return static_cast<LONG>(std::min<LONGLONG>(0x7FFFFFFF, 0x7FFFFFFFFFFFFFFF / worst));
}

// Interleaved stereo from two varied channels within the peak.
Signal VariedSignal(size_t frames, LONG peak, unsigned seed) {
    const std::vector<LONG> left = VariedSamples(frames, peak, seed);
    const std::vector<LONG> right = VariedSamples(frames, peak, seed + 1000);
    Signal s;
    for (size_t i = 0; i < frames; ++i) {
        s.interleaved.push_back(left[i]);
        s.interleaved.push_back(right[i]);
    }
    return s;
}

enum class KernelKind { kRational, kSymmetric, kSymmetricShifted, kInterpolate2, kFinal };

struct PinnedUse {
    const char* name;
    KernelKind kind;
    const LONG* table;
    ULONG l, m, taps;
    LONG gain; // the sign for FirInterpolate2, the ratio offset for FirFinal
    std::uint64_t digest;
};

// One form of the four kernels: the public ones, or the scalar or SSE2 form alone.
struct KernelSet {
    ULONG (*rational)(PolyphaseStage&, const LONG*, ULONG, LONG*);
    ULONG (*symmetric)(PolyphaseStage&, const LONG*, ULONG, LONG*);
    ULONG (*interpolate2)(const LONG*, ULONG, LONG, const LONG*, ULONG, LONG*);
    ULONG (*final)(FinalStage&, const LONG*, ULONG, LONG*);
    ULONG (*symmetricShifted)(PolyphaseStage&, const LONG*, const LONG*, ULONG, LONG*);
};
// The public kernels in the forms g_forms allows (set by a test for its run).
const KernelForms* g_forms = &KernelForms::Baseline();
constexpr KernelSet kPublic{
    [](PolyphaseStage& s, const LONG* first, ULONG n, LONG* out) {
        return FirRational(s, first, n, out, *g_forms);
    },
    [](PolyphaseStage& s, const LONG* first, ULONG n, LONG* out) {
        return FirSymmetric(s, first, n, out, *g_forms);
    },
    [](const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG n, LONG* out) {
        return FirInterpolate2(table, taps, sign, first, n, out, *g_forms);
    },
    [](FinalStage& s, const LONG* first, ULONG n, LONG* out) {
        return FirFinal(s, first, n, out, *g_forms);
    },
    [](PolyphaseStage& s, const LONG* first, const LONG* shifted, ULONG n, LONG* out) {
        return FirSymmetricShifted(s, first, shifted, n, out, *g_forms);
    }};

// The largest input magnitude the use's 64-bit sums hold.
LONG SafePeakOf(const PinnedUse& use) {
    switch (use.kind) {
    case KernelKind::kInterpolate2:
        return SafePeak(use.table, 2, 1, 2, use.taps);
    case KernelKind::kFinal:
        return SafePeak(&kTableFinal[0][0], kFinalPhases + 1, kFinalTaps, 1, kFinalTaps);
    default:
        return SafePeak(use.table, use.l, 1, use.l, use.taps);
    }
}

// The state the use carries to the next call at the end (phase or position; none for
// FirInterpolate2), then its output over `signal`, fed in calls of random lengths. Stages with L >
// 1 run on their phases laid out, and the final stage on its bank laid out, as the driver runs
// them: with `wide`, also in the AVX2 forms' own layouts (as the converter lays them out), else
// in the SSE2 layouts alone (as the upmixer does: the AVX2 forms read those, and run the final
// stage in its SSE2 form).
std::vector<LONG> RunUse(const PinnedUse& use, const KernelSet& forms, const Signal& signal,
                         unsigned seed, bool wide = true) {
    std::vector<LONG> out;
    switch (use.kind) {
    case KernelKind::kRational:
    case KernelKind::kSymmetric: {
        std::vector<LONG> phases(use.l * use.taps);
        std::vector<ULONGLONG> terms(use.l);
        std::vector<LONG> widePhases(use.l * use.taps);
        LayOutPhases(use.table, use.l, use.taps, phases.data(), terms.data());
        PolyphaseStage stage{use.table, use.l, use.m, use.taps, use.gain, 0};
        if (use.l > 1) {
            stage.phases = phases.data();
            stage.phaseTerms = terms.data();
            if (wide) {
                EXPECT_TRUE(LayOutPhasesWide(stage, widePhases.data())) << use.name;
            }
        }
        const auto kernel = use.kind == KernelKind::kSymmetric ? forms.symmetric : forms.rational;
        out = Feed(signal, use.taps, 60, seed,
                   [&](const LONG* first, ULONG n, LONG* o) { return kernel(stage, first, n, o); });
        out.insert(out.begin(), static_cast<LONG>(stage.phase));
        break;
    }
    case KernelKind::kSymmetricShifted: {
        // The frames also shifted, in a history kept alike, as the phono equaliser keeps them.
        PolyphaseStage stage{use.table, use.l, use.m, use.taps, use.gain, 0};
        StageHistory shifted;
        shifted.Init(use.taps, kShiftedFrameOffset);
        out = Feed(signal, use.taps, 60, seed, [&](const LONG* first, ULONG n, LONG* o) {
            const LONG* alike = shifted.AppendOffset(first, n, kShiftedFrameOffset).first;
            return forms.symmetricShifted(stage, first, alike, n, o);
        });
        out.insert(out.begin(), static_cast<LONG>(stage.phase));
        break;
    }
    case KernelKind::kInterpolate2:
        out = Feed(signal, use.taps, 60, seed, [&](const LONG* first, ULONG n, LONG* o) {
            return forms.interpolate2(use.table, use.taps, use.gain, first, n, o);
        });
        break;
    case KernelKind::kFinal: {
        std::vector<LONG> pairs(kFinalRowPairWords);
        std::vector<ULONGLONG> terms(kFinalRowTermWords);
        std::vector<LONG> wideRows(kFinalRowPairWords);
        LayOutFinalRows(pairs.data(), terms.data());
        LayOutFinalRowsWide(wideRows.data());
        FinalStage stage{0, use.gain, pairs.data(), terms.data(), wide ? wideRows.data() : nullptr};
        out = Feed(signal, kFinalTaps, 60, seed, [&](const LONG* first, ULONG n, LONG* o) {
            return forms.final(stage, first, n, o);
        });
        out.insert(out.begin(), static_cast<LONG>(stage.position));
        break;
    }
    }
    return out;
}

const LONG* Centred(const LONG* table, ULONG size, ULONG l, ULONG taps) {
    return table + (size - l * taps) / 2;
}

// Every use of the kernels in the driver (the converter's stages, the phono equaliser's
// filters, the upmixer's resampling, LFE and reverb filters), with the digest of its output
// over a varied input (RunUse of VariedSignal up to SafePeakOf, seed 3) as the plain scalar
// kernels gave it.
using enum KernelKind;
const PinnedUse kUses[] = {
    {"A1", kRational, Centred(kTableA, kTableASize, 160, 102), 160, 147, 102, 20480,
     0x5385e454c171119cull},
    {"A2", kRational, Centred(kTableA, kTableASize, 147, 111), 147, 160, 111, 18816,
     0x2da6cd8343aa104aull},
    {"B1", kRational, Centred(kTableB, kTableBSize, 160, 23), 160, 147, 23, 20480,
     0x7b2cd70649f99304ull},
    {"B2", kRational, Centred(kTableB, kTableBSize, 147, 25), 147, 160, 25, 18816,
     0xd7bd67bf988988c6ull},
    {"C1", kRational, Centred(kTableC, kTableCSize, 80, 136), 80, 147, 136, 10240,
     0x62af04f933f5afccull},
    {"C2", kRational, Centred(kTableC, kTableCSize, 147, 74), 147, 80, 74, 18816,
     0x19734be58d7bcc7dull},
    {"D1", kRational, Centred(kTableD, kTableDSize, 147, 19), 147, 80, 19, 18816,
     0x60f3910b1998908aull},
    {"D2", kRational, Centred(kTableD, kTableDSize, 80, 35), 80, 147, 35, 10240,
     0xeb7b5c695c806739ull},
    {"E1", kRational, Centred(kTableE, kTableESize, 160, 16), 160, 147, 16, 20480,
     0x4a305c43bbaac007ull},
    {"E2", kRational, Centred(kTableE, kTableESize, 147, 17), 147, 160, 17, 18816,
     0x924790a8199c2215ull},
    {"H2", kRational, kTableH, 1, 2, 104, 16384, 0x4914c7e922308be1ull},
    {"I2", kRational, kTableI, 1, 2, 192, 16384, 0x7c69d833038a92b6ull},
    {"J2", kRational, kTableJ, 1, 2, 32, 16384, 0x79b417a59b0fe73bull},
    {"K1", kRational, kTableK1, 2, 1, 16, kGainOne, 0x40b151aed6111f2aull},
    {"K1 negated (saturates)", kRational, kTableK1, 2, 1, 16, -kGainOne, 0xc3a148a99db72b15ull},
    {"K2", kRational, kTableK2, 1, 2, 208, 16384, 0xe435515bdda1a029ull},
    {"K3", kRational, kTableK, 1, 4, 208, 16384, 0xe018e8d5a614761dull},
    {"upmixer H 2/1", kRational, kTableH, 2, 1, 52, kGainOne, 0x7f040ad9fc6f11e5ull},
    {"upmixer K 4/1", kRational, kTableK, 4, 1, 52, 2 * kGainOne, 0xc5ff2f44052816acull},
    {"LFE 1/32", kRational, kLfeResample, 1, 32, kLfeResampleTaps, 512, 0xda55257588d09d6cull},
    {"LFE filter", kRational, kLfeFilter, 1, 1, kLfeFilterTaps, 0x4000, 0xb45ee292f260e939ull},
    {"LFE 32/1", kRational, kLfeResample, 32, 1, kLfeResampleTaps / 32, 0x4000,
     0x14e57ddc705bcda3ull},
    {"reverb filter", kRational, kReverbFilter, 1, 1, kReverbFilterTaps, 0x4000,
     0x96e98cce840418c7ull},
    {"phono 48 kHz", kRational, kPhono48000, 1, 1, kPhono48000Taps, 0x4000, 0x2de1254f8da428a8ull},
    {"phono 48 kHz folded", kSymmetric, kPhono48000, 1, 1, kPhono48000Taps, 0x4000,
     0x2de1254f8da428a8ull},
    {"phono 44.1 kHz folded", kSymmetric, kPhono44100, 1, 1, kPhono44100Taps, 0x4000,
     0x64573555a3697a8cull},
    {"H 1/2 folded", kSymmetric, kTableH, 1, 2, kTableHSize, 16384, 0x4914c7e922308be1ull},
    {"I 1/2 folded", kSymmetric, kTableI, 1, 2, kTableISize, 16384, 0x7c69d833038a92b6ull},
    {"H 1/1 folded, negated", kSymmetric, kTableH, 1, 1, kTableHSize, -kGainOne,
     0x6aac475b0347ff48ull},
    // The folded uses with a step of one from shifted frames give the same samples.
    {"phono 48 kHz shifted", kSymmetricShifted, kPhono48000, 1, 1, kPhono48000Taps, 0x4000,
     0x2de1254f8da428a8ull},
    {"phono 44.1 kHz shifted", kSymmetricShifted, kPhono44100, 1, 1, kPhono44100Taps, 0x4000,
     0x64573555a3697a8cull},
    {"H 1/1 shifted, negated", kSymmetricShifted, kTableH, 1, 1, kTableHSize, -kGainOne,
     0x6aac475b0347ff48ull},
    {"H 1/2 shifted", kSymmetricShifted, kTableH, 1, 2, kTableHSize, 16384, 0x4914c7e922308be1ull},
    {"LFE filter shifted", kSymmetricShifted, kLfeFilter, 1, 1, kLfeFilterTaps, 0x4000,
     0xb45ee292f260e939ull},
    // The driver's other folded uses give their unfolded outputs (the digests above); the
    // short ones take calls longer than their windows.
    {"J2 folded", kSymmetric, kTableJ, 1, 2, 32, 16384, 0x79b417a59b0fe73bull},
    {"K2 folded", kSymmetric, kTableK2, 1, 2, 208, 16384, 0xe435515bdda1a029ull},
    {"K3 folded", kSymmetric, kTableK, 1, 4, 208, 16384, 0xe018e8d5a614761dull},
    {"LFE 1/32 folded", kSymmetric, kLfeResample, 1, 32, kLfeResampleTaps, 512,
     0xda55257588d09d6cull},
    {"LFE filter folded", kSymmetric, kLfeFilter, 1, 1, kLfeFilterTaps, 0x4000,
     0xb45ee292f260e939ull},
    {"reverb filter folded", kSymmetric, kReverbFilter, 1, 1, kReverbFilterTaps, 0x4000,
     0x96e98cce840418c7ull},
    {"H1", kInterpolate2, kTableH, 2, 1, 52, 1, 0x7459cc8e3591825bull},
    {"I1", kInterpolate2, kTableI, 2, 1, 96, 1, 0x41f23be6f72ec852ull},
    {"J1", kInterpolate2, kTableJ, 2, 1, 16, 1, 0x35a96e69bb042fbcull},
    {"J1 negated (saturates)", kInterpolate2, kTableJ, 2, 1, 16, -1, 0x834d1654f1a62befull},
    {"F at offset 0", kFinal, nullptr, 1, 1, kFinalTaps, 0, 0x4df33cc66f7ea9d2ull},
    {"F at -208 ppm", kFinal, nullptr, 1, 1, kFinalTaps, -223338, 0x4f40ba1517884ed6ull},
    {"F at +1/16", kFinal, nullptr, 1, 1, kFinalTaps, 1 << 26, 0x3a16e6d6914f9bbcull},
    {"F at -1/16", kFinal, nullptr, 1, 1, kFinalTaps, -(1 << 26), 0x23114357e82c628eull},
    {"F at an odd offset", kFinal, nullptr, 1, 1, kFinalTaps, 3000001, 0x87f19eb2c0ca0570ull},
};

// Each use's exact output over a varied input up to the largest magnitude its 64-bit sums
// hold, fed in calls of random lengths, is the pinned one: a faster kernel must give these
// samples.
TEST(FirKernels, EveryUseIsBitExactAsPinned) {
    dsp_test::ForEachKernelForms([](const KernelForms& forms, const char* name) {
        g_forms = &forms;
        for (const PinnedUse& use : kUses) {
            const std::vector<LONG> out =
                RunUse(use, kPublic, VariedSignal(2500, SafePeakOf(use), use.taps), 3);
            dsp_test::Digest digest;
            digest.Add(out.data(), out.size());
            EXPECT_EQ(digest.Value(), use.digest) << use.name << ", " << name;
            if (std::string_view(use.name).ends_with("(saturates)")) {
                EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](LONG v) {
                    return v == 0x7FFFFFFF || v == static_cast<LONG>(0x80000000);
                })) << use.name;
            }
        }
        g_forms = &KernelForms::Baseline();
    });
}

// The AVX2 layout lies in the order the outputs take the phases, so it takes a stage whose step
// M reaches every phase in turn (M and L without a common factor), and no other.
TEST(FirKernels, WideLayoutTakesStagesThatStepThroughEveryPhase) {
    const struct {
        ULONG l, m;
        bool laidOut;
    } kCases[] = {{80, 147, true}, {147, 160, true}, {2, 1, true},
                  {4, 2, false},   {160, 80, false}, {6, 9, false}};
    for (const auto& c : kCases) {
        std::vector<LONG> wide(c.l * 4, 0x5A5A5A5A);
        PolyphaseStage stage{kTableA, c.l, c.m, 4, kGainOne, 0};
        EXPECT_EQ(LayOutPhasesWide(stage, wide.data()), c.laidOut) << c.l << "/" << c.m;
        EXPECT_EQ(stage.widePhases, c.laidOut ? wide.data() : nullptr) << c.l << "/" << c.m;
        if (c.laidOut) { // the inverse of M: the place of phase M is 1
            EXPECT_EQ(c.m % c.l * stage.wideInverse % c.l, 1 % c.l) << c.l << "/" << c.m;
        }
    }
}

// A stage run folded and unfolded by turns (what it carries from call to call is kept by
// one kernel at a time) gives the plain kernel's samples.
TEST(FirKernels, AStageSwitchedBetweenFoldedAndUnfoldedKeepsItsSamples) {
    const Signal signal = RandomSignal(3000, 12);
    PolyphaseStage plain{kTableH, 1, 1, kTableHSize, 16384, 0};
    PolyphaseStage switched = plain;
    ULONG calls = 0;
    const auto reference =
        Feed(signal, kTableHSize, 60, 6, [&](const LONG* first, ULONG n, LONG* o) {
            return fir::scalar::Rational(plain, first, n, o);
        });
    const auto run = Feed(signal, kTableHSize, 60, 6, [&](const LONG* first, ULONG n, LONG* o) {
        switched.folded = ++calls % 3 == 0; // unfolded first
        return FirRational(switched, first, n, o);
    });
    EXPECT_EQ(run, reference);
}

#ifdef __SSE2__
// Interleaved stereo of words drawn from `words` (outside -peak-1..peak taken as the nearest
// end), with `rare` (when nonzero) in place of one word in about 500.
Signal WordsSignal(size_t frames, LONG peak, std::vector<LONGLONG> words, LONGLONG rare,
                   unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> pick(0, words.size() - 1);
    std::uniform_int_distribution<int> once(0, 499);
    const auto clamp = [peak](LONGLONG v) {
        return static_cast<LONG>(std::clamp<LONGLONG>(v, -LONGLONG(peak) - 1, peak));
    };
    Signal s;
    for (size_t i = 0; i < 2 * frames; ++i)
        s.interleaved.push_back(rare != 0 && once(rng) == 0 ? clamp(rare)
                                                            : clamp(words[pick(rng)]));
    return s;
}

// The kernels of `form` give the scalar kernels' samples, for every use: over random words up to
// the largest magnitude the use's sums hold, over the ends of that range, and over words at
// the edge of 31 bits, where adding two frames in 32 bits (the folded filters) stops being
// exact and the folded kernel must notice.
void ExpectScalarFormsSamples(const KernelSet& form, bool wide = true) {
    constexpr KernelSet kScalar{fir::scalar::Rational, fir::scalar::Symmetric,
                                fir::scalar::Interpolate2, fir::scalar::Final,
                                fir::scalar::SymmetricShifted};
    constexpr LONGLONG kEdge = 1 << 30;
    for (const PinnedUse& use : kUses) {
        const LONG peak = SafePeakOf(use);
        const struct {
            const char* name;
            Signal signal;
        } inputs[] = {
            {"random", RandomSignal(1500, 17)},
            {"full range", WordsSignal(1500, peak, {peak, -LONGLONG(peak) - 1}, 0, 1)},
            {"ends and small words",
             WordsSignal(1500, peak, {peak, -LONGLONG(peak) - 1, 0, 1, -1, peak / 2}, 0, 2)},
            {"31-bit edge", WordsSignal(1500, peak, {kEdge - 1, -kEdge}, 0, 3)},
            {"beyond 31 bits now and then",
             WordsSignal(1500, peak, {kEdge - 1, -kEdge, 5}, kEdge, 4)},
            {"below 31 bits now and then",
             WordsSignal(1500, peak, {kEdge - 1, -kEdge, -5}, -kEdge - 1, 5)},
        };
        for (const auto& input : inputs)
            EXPECT_EQ(RunUse(use, form, input.signal, 9, wide),
                      RunUse(use, kScalar, input.signal, 9, wide))
                << use.name << ", " << input.name << (wide ? "" : ", SSE2 layouts alone");
    }
}

constexpr KernelSet kSse2{fir::sse2::Rational, fir::sse2::Symmetric, fir::sse2::Interpolate2,
                          fir::sse2::Final, fir::sse2::SymmetricShifted};

TEST(FirKernels, Sse2FormGivesTheScalarFormsSamples) {
    ExpectScalarFormsSamples(kSse2);
}

// The AVX2 forms, called directly: a user-mode test needs no save of the extended state. They
// read their own layouts where a stage has them, the SSE2 layouts where it has not.
TEST(FirKernels, Avx2FormGivesTheScalarFormsSamples) {
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "the processor has no AVX2";
    constexpr KernelSet kAvx2{fir::avx2::Rational, fir::avx2::Symmetric, fir::avx2::Interpolate2,
                              fir::avx2::Final, fir::avx2::SymmetricShifted};
    ExpectScalarFormsSamples(kAvx2, true);
    ExpectScalarFormsSamples(kAvx2, false);
}

// The calls of a use alternate between two forms: the first every third call.
ULONG g_calls = 0;
template <auto kEveryThird, auto kOthers, typename... Args>
ULONG ByTurns(Args... args) {
    return ++g_calls % 3 == 0 ? kEveryThird(args...) : kOthers(args...);
}

// A stage whose calls take the SSE2 and the AVX2 form by turns (as when a cycle's save of the
// extended state fails) gives the scalar form's samples: what one form carries, the other
// reads, and what one leaves behind (the AVX2 forms keep no window sums), the other reads
// again; also where frames now and then leave 31 bits (the folded forms' count of narrow
// frames passes between them).
TEST(FirKernels, FormsTakenByTurnsKeepTheSamples) {
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "the processor has no AVX2";
    constexpr KernelSet kScalar{fir::scalar::Rational, fir::scalar::Symmetric,
                                fir::scalar::Interpolate2, fir::scalar::Final,
                                fir::scalar::SymmetricShifted};
    constexpr KernelSet kByTurns{ByTurns<fir::sse2::Rational, fir::avx2::Rational>,
                                 ByTurns<fir::sse2::Symmetric, fir::avx2::Symmetric>,
                                 ByTurns<fir::sse2::Interpolate2, fir::avx2::Interpolate2>,
                                 ByTurns<fir::sse2::Final, fir::avx2::Final>,
                                 ByTurns<fir::sse2::SymmetricShifted, fir::avx2::SymmetricShifted>};
    constexpr LONGLONG kEdge = 1 << 30;
    for (const PinnedUse& use : kUses) {
        const LONG peak = SafePeakOf(use);
        const Signal signals[] = {RandomSignal(2000, 21),
                                  WordsSignal(2000, peak, {kEdge - 1, -kEdge, 5}, kEdge, 22)};
        for (const Signal& signal : signals)
            EXPECT_EQ(RunUse(use, kByTurns, signal, 13), RunUse(use, kScalar, signal, 13))
                << use.name;
    }
}
#endif

} // namespace
