// The mixer's and the meters' block kernels against their plain per-sample forms: every gain
// edge (none, the smallest, 1.0 and just above, where the 24-bit clamp starts, the largest,
// negative ones) over inputs of edge words, the words either side of each gain's clamp, and
// random words, in blocks whose lengths are not whole vectors; added onto outputs that sit at
// every saturation edge.
#include "driver/dsp/mix_kernels.h"
#include "driver/dsp/tests/kernel_forms_each.h"
#include "driver/dsp/tests/sample_words.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

constexpr LONG kMin = static_cast<LONG>(0x80000000);

TEST(MixKernels, ScaleSampleClampsTo24Bits) {
    struct Case {
        LONG sample, gain, expected;
    } cases[] = {
        {0x12345678, 1 << 23, 0x12345600}, // 1.0 drops the low byte
        {0x7FFFFFFF, 1 << 23, 0x7FFFFF00}, // full scale at 1.0 stays in range
        {kMin, 1 << 23, kMin},             // -2^23 exactly: in range
        {kMin, 1 << 22, static_cast<LONG>(0xC0000000)},
        {0x3FFFFFFF, 1 << 24, 0x7FFFFF00}, // just below 2^54: 2^23 - 1 after the shift
        {0x40000000, 1 << 24, 0x7FFFFFFF}, // 2^54: past 24 bits
        {-0x40000000, 1 << 24, kMin},      // -2^54: -2^23, in range
        {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF},
        {kMin, 0x7FFFFFFF, kMin},
        {kMin, kMin, 0x7FFFFFFF},                   // a negative gain turns the sign
        {0x100, -1, static_cast<LONG>(0xFFFFFF00)}, // -1 >> 31 rounds down
        {1, 1, 0},
        {-1, 1, static_cast<LONG>(0xFFFFFF00)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleSample(c.sample, c.gain), c.expected)
            << std::hex << c.sample << " x " << c.gain;
}

// The gains of the comparison: edges and where each form changes its way of working.
std::vector<LONG> Gains(std::mt19937& rng) {
    std::vector<LONG> gains = {0,
                               1,
                               2,
                               0xFF,
                               0x100,
                               0x7FFFFF,
                               (1 << 23) - 1,
                               1 << 23,
                               (1 << 23) + 1,
                               0x800001,
                               0xFFFFFF,
                               1 << 24,
                               0x40000000,
                               0x7FFFFFFE,
                               0x7FFFFFFF,
                               -1,
                               -(1 << 23),
                               kMin,
                               kMin + 1};
    for (int i = 0; i < 40; ++i)
        gains.push_back(static_cast<LONG>(rng()));
    for (int i = 0; i < 20; ++i)
        gains.push_back(static_cast<LONG>(rng() % (1u << 24)));
    return gains;
}

// Inputs for one gain: edge words, the words either side of where the product leaves 24 bits
// (|s x g| = 2^54) in both directions, and random words.
std::vector<LONG> Inputs(LONG gain, std::mt19937& rng) {
    std::vector<LONG> in(std::begin(dsp_test::kEdgeWords), std::end(dsp_test::kEdgeWords));
    if (gain != 0) {
        const LONGLONG magnitude = gain < 0 ? -static_cast<LONGLONG>(gain) : gain;
        const LONGLONG edge = (1LL << 54) / magnitude;
        for (LONGLONG centre : {edge, -edge})
            for (LONGLONG d = -2; d <= 2; ++d) {
                const LONGLONG s = centre + d;
                if (s >= -0x80000000LL && s <= 0x7FFFFFFFLL)
                    in.push_back(static_cast<LONG>(s));
            }
    }
    while (in.size() < 203)
        in.push_back(dsp_test::RandomWord(rng));
    return in;
}

TEST(MixKernels, BlockFormsGiveThePlainFormsWords) {
    std::mt19937 rng(3);
    for (LONG gain : Gains(rng)) {
        const std::vector<LONG> in = Inputs(gain, rng);
        // Every length from none to past two vectors, then the whole input.
        for (ULONG count : {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, ULONG(in.size())}) {
            std::vector<LONG> fast(count);
            std::vector<LONG> plain(count);
            ScaleSamples(fast.data(), in.data(), gain, count);
            reference::ScaleSamples(plain.data(), in.data(), gain, count);
            ASSERT_EQ(fast, plain) << "scale, gain " << gain << ", " << count << " samples";

            // In place, as the output gain runs.
            std::vector<LONG> inPlace(in.begin(), in.begin() + count);
            ScaleSamples(inPlace.data(), inPlace.data(), gain, count);
            ASSERT_EQ(inPlace, plain) << "in place, gain " << gain << ", " << count;

            // Added onto outputs at the saturation edges and anywhere.
            std::vector<LONG> sums(count);
            for (LONG& s : sums)
                s = dsp_test::RandomWord(rng);
            fast = sums;
            plain = sums;
            AddScaledSamples(fast.data(), in.data(), gain, count);
            reference::AddScaledSamples(plain.data(), in.data(), gain, count);
            ASSERT_EQ(fast, plain) << "add, gain " << gain << ", " << count << " samples";

            // Added without saturation: the words wrap alike.
            fast = sums;
            plain = sums;
            AddScaledSamplesWithin(fast.data(), in.data(), gain, count);
            reference::AddScaledSamplesWithin(plain.data(), in.data(), gain, count);
            ASSERT_EQ(fast, plain) << "add within, gain " << gain << ", " << count;
        }
    }
}

// The one-pass sum of an output's routed inputs gives the words of the plain per-sample sum
// (wrapping alike where the sum leaves 32 bits) and of the per-input forms, for routings from one
// input to all 42, gains from none to 1.0 and outside that range, over inputs of edge and random
// words, in blocks whose lengths are not whole vectors, whole vectors, and several chunks.
TEST(MixKernels, SumOfRoutedInputsGivesThePlainFormsWords) {
    dsp_test::ForEachKernelForms([](const KernelForms& forms, const char* name) {
        std::mt19937 rng(8);
        constexpr ULONG kInputs = 42;
        constexpr ULONG kMost = 203;
        std::vector<std::vector<LONG>> in(kInputs, std::vector<LONG>(kMost));
        std::vector<const LONG*> pointers;
        for (auto& v : in) {
            for (LONG& w : v)
                w = dsp_test::RandomWord(rng);
            pointers.push_back(v.data());
        }
        const struct {
            const char* name;
            ULONGLONG routes;
            LONG low, high; // gains drawn from low..high, with the edges of 0..1.0 among them
        } routings[] = {
            {"one input", 1ULL << 17, 0, 1 << 23},
            {"the last input", 1ULL << 41, 0, 1 << 23},
            {"two", 0x3, 0, 1 << 23},
            {"every input", (1ULL << kInputs) - 1, 0, 1 << 23},
            {"every other", 0x2AAAAAAAAAAULL, 0, 1 << 23},
            {"quiet gains", 0x155555555ULL, 0, 0x1000},
            {"a gain above 1.0", 0xF0F0, 0, (1 << 23) + 2},
            {"a negative gain", 0xFF, -2, 1 << 23},
        };
        for (const auto& routing : routings) {
            for (int trial = 0; trial < 8; ++trial) {
                LONG gains[kInputs];
                std::uniform_int_distribution<LONG> pick(routing.low, routing.high);
                for (LONG& g : gains) {
                    const ULONG edge = rng() % 6;
                    g = edge == 0   ? routing.low
                        : edge == 1 ? routing.high
                        : edge == 2 ? 1 << 23
                                    : pick(rng);
                    if (g > routing.high)
                        g = routing.high;
                }
                for (ULONG count : {0u, 1u, 3u, 4u, 7u, 15u, 16u, 17u, 48u, kMost}) {
                    std::vector<LONG> fast(count, 0x5A5A5A5A);
                    std::vector<LONG> plain(count, 0x5A5A5A5A);
                    SumScaledWithin(fast.data(), pointers.data(), gains, routing.routes, count,
                                    forms);
                    reference::SumScaledWithin(plain.data(), pointers.data(), gains, routing.routes,
                                               count);
                    ASSERT_EQ(fast, plain)
                        << routing.name << ", trial " << trial << ", " << count << ", " << name;
                    // And the words of the per-input forms: the first input written, the others
                    // added.
                    if (count > 0 && routing.low >= 0 && routing.high <= (1 << 23)) {
                        std::vector<LONG> steps(count);
                        ULONGLONG mask = routing.routes;
                        const int first = __builtin_ctzll(mask);
                        reference::ScaleSamples(steps.data(), pointers[first], gains[first], count);
                        for (mask &= mask - 1; mask != 0; mask &= mask - 1) {
                            const int l = __builtin_ctzll(mask);
                            reference::AddScaledSamplesWithin(steps.data(), pointers[l], gains[l],
                                                              count);
                        }
                        ASSERT_EQ(fast, steps)
                            << routing.name << ", trial " << trial << ", " << count;
                    }
                }
            }
        }
    });
}

TEST(MixKernels, PeakBoundHoldsEverySampleAndIsTight) {
    dsp_test::ForEachKernelForms([](const KernelForms& forms, const char* name) {
        struct Case {
            std::vector<LONG> samples;
            ULONG bound;
        } cases[] = {
            {{}, 0x10000},
            {{0, 0, 0, 0, 0}, 0x10000},
            {{0xFFFF, -0x10000}, 0x10000}, // |s| up to 2^16 in the first step
            {{0, 0, 0, 0, 0x10000}, 0x20000},
            {{-0x10001}, 0x20000},
            {{0, 0, 0, 0, 0, 0, 0, 0, 0x7FFFFFFF}, 0x80000000u},
            {{0, 0, 0, 0, 0, 0, 0, -0x20000, 0, 0, 0, 0, 0, 0, 0, 0x10000}, 0x20000},
            {{kMin, 0, 0, 0}, 0x80000000u},
            {{0x12345678, -0x23456789, 0x100, 0, -1, 7, 0x2345}, 0x23460000},
        };
        for (const Case& c : cases) {
            const ULONG n = static_cast<ULONG>(c.samples.size());
            EXPECT_EQ(PeakBound(c.samples.data(), n, forms), c.bound) << n << " samples, " << name;
            EXPECT_EQ(reference::PeakBound(c.samples.data(), n), c.bound) << n << " samples";
        }
        std::mt19937 rng(6);
        for (int block = 0; block < 200; ++block) {
            std::vector<LONG> words(1 + rng() % 60);
            const int quieter = static_cast<int>(rng() % 31);
            for (LONG& w : words)
                w = dsp_test::RandomWord(rng) >> quieter;
            const ULONG n = static_cast<ULONG>(words.size());
            const ULONG bound = PeakBound(words.data(), n, forms);
            ASSERT_EQ(bound, reference::PeakBound(words.data(), n)) << block << ", " << name;
            for (LONG w : words)
                ASSERT_LE(w < 0 ? -static_cast<LONGLONG>(w) : w, bound) << block;
        }
    });
}

TEST(MixKernels, SumOfSquaresIsExact) {
    dsp_test::ForEachKernelForms([](const KernelForms& forms, const char* name) {
        // A window of the most negative word: 64 x (2^23)^2.
        const std::vector<LONG> lowest(64, kMin);
        EXPECT_EQ(SumOfSquares24(lowest.data(), 64, forms), 1LL << 52) << name;
        const std::vector<LONG> lowBits = {0xFF, -1, 0x1FF, 0x7FFFFFFF, 0x100};
        EXPECT_EQ(SumOfSquares24(lowBits.data(), 5, forms), 0 + 1 + 1 + 0x7FFFFFLL * 0x7FFFFF + 1);

        std::mt19937 rng(4);
        std::vector<LONG> words(std::begin(dsp_test::kEdgeWords), std::end(dsp_test::kEdgeWords));
        while (words.size() < 301)
            words.push_back(dsp_test::RandomWord(rng));
        for (ULONG count : {0u, 1u, 3u, 4u, 5u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 301u})
            for (ULONG from : {0u, 1u, 2u, 3u}) {
                if (from + count > words.size())
                    continue;
                ASSERT_EQ(SumOfSquares24(words.data() + from, count, forms),
                          reference::SumOfSquares24(words.data() + from, count))
                    << count << " from " << from << ", " << name;
            }
    });
}

// The split sums are the plain sums of the two parts, for every split of counts around the
// block sizes (the split at either end, inside a block and on its edges), over edge and
// random words; nothing beyond the count is read into them.
TEST(MixKernels, SumOfSquaresSplitGivesThePlainSumsOfBothParts) {
    dsp_test::ForEachKernelForms([](const KernelForms& forms, const char* name) {
        std::mt19937 rng(5);
        std::vector<LONG> words(std::begin(dsp_test::kEdgeWords), std::end(dsp_test::kEdgeWords));
        while (words.size() < 140)
            words.push_back(dsp_test::RandomWord(rng));
        // Words after the count that would change the sums if they were read.
        std::vector<LONG> padded(words.size() + 8, kMin);
        for (ULONG count : {0u, 1u, 7u, 8u, 9u, 16u, 31u, 48u, 63u, 64u, 100u, 127u}) {
            for (ULONG from : {0u, 3u}) {
                std::copy(words.begin() + from, words.begin() + from + count, padded.begin());
                std::fill(padded.begin() + count, padded.end(), kMin);
                for (ULONG split = 0; split <= count; ++split) {
                    LONGLONG before = -1;
                    LONGLONG after = -1;
                    SumOfSquares24Split(padded.data(), count, split, &before, &after, forms);
                    ASSERT_EQ(before, reference::SumOfSquares24(padded.data(), split))
                        << count << " split " << split << ", " << name;
                    ASSERT_EQ(after,
                              reference::SumOfSquares24(padded.data() + split, count - split))
                        << count << " split " << split << ", " << name;
                }
            }
        }
    });
}

} // namespace
