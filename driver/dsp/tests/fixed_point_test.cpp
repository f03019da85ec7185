// The fixed-point primitives against double precision over their whole input ranges.
#include "driver/dsp/fixed_point.h"
#include "driver/dsp/tests/sample_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace {

TEST(FixedPoint, Pow2FracIsWithinOneUnitOverItsRange) {
    for (ULONG f = 0; f < 32768; ++f) {
        const double exact = 32768.0 * std::exp2(f / 32768.0);
        ASSERT_NEAR(Pow2Frac(f), exact, 1.0) << f;
    }
    EXPECT_EQ(Pow2Frac(0), 32768u);
    EXPECT_LE(Pow2Frac(32767), 65535u);
}

TEST(FixedPoint, SqrtQ15IsWithinOneUnitOverItsRange) {
    for (LONG v = 1; v < 32768; ++v) {
        const double exact = std::sqrt(v / 32768.0) * 32768.0;
        ASSERT_NEAR(SqrtQ15(v), exact, 1.0) << v;
    }
    EXPECT_EQ(SqrtQ15(0), 0);
    EXPECT_EQ(SqrtQ15(-5), 0);
    EXPECT_EQ(SqrtQ15(40000), SqrtQ15(32767)); // beyond Q15 is taken as the largest value
}

// SqrtQ15 of every value of its range and beyond it: pinned from the form that took three
// Newton steps from a 32-entry start.
TEST(FixedPoint, SqrtQ15IsBitExactAsPinned) {
    dsp_test::Digest digest;
    for (LONG v = -2; v <= 40000; ++v)
        digest.Add(SqrtQ15(v));
    EXPECT_EQ(digest.Value(), 0x889cb5f1344c0c81ull) << std::hex << "0x" << digest.Value();
}

void ExpectLog2Near(LONG x) {
    ASSERT_NEAR(Log2Q9(x), 512.0 * std::log2(static_cast<double>(x)), 1.0) << x;
}

TEST(FixedPoint, Log2Q9IsWithinOneUnitOverItsRange) {
    // Every value below 2^22, then for every exponent above it the extremes of every
    // mantissa the polynomial sees (the 15 bits below the leading one).
    for (LONG x = 1; x < (1 << 22); ++x)
        ExpectLog2Near(x);
    for (int top = 22; top <= 30; ++top) {
        const int low = top - 15; // bits below the mantissa
        for (LONG m = 0; m < 32768; ++m) {
            const LONG base = (1 << top) | m << low;
            ExpectLog2Near(base);
            ExpectLog2Near(base | ((1 << low) - 1));
        }
    }
    EXPECT_EQ(Log2Q9(0), -32768);
    EXPECT_EQ(Log2Q9(-1), -32768);
    EXPECT_EQ(Log2Q9(1), 0);
    EXPECT_EQ(Log2Q9(1 << 30), 30 * 512);
}

// Log2Q9 of every bit length, at its ends and in between, and of random words: pinned from the
// form that finds the leading bit one shift at a time.
TEST(FixedPoint, Log2Q9IsBitExactAsPinned) {
    std::mt19937 rng(5);
    dsp_test::Digest digest;
    for (int top = 0; top <= 30; ++top) {
        const LONG low = 1 << top;
        const LONG high = static_cast<LONG>((2LL << top) - 1);
        for (LONG x : {low, high, low + (high - low) / 3, static_cast<LONG>(low | (rng() & high))})
            digest.Add(Log2Q9(x));
    }
    for (int i = 0; i < 20000; ++i)
        digest.Add(Log2Q9(static_cast<LONG>(rng() >> (rng() % 32))));
    for (LONG x : {0, -1, static_cast<LONG>(0x80000000)})
        digest.Add(Log2Q9(x));
    EXPECT_EQ(digest.Value(), 0xb0d6afe587c6f941ull) << std::hex << "0x" << digest.Value();
}

TEST(FixedPoint, DbToLinearFollowsTheDecibelScale) {
    for (LONG g = -9100; g <= 9700; ++g) {
        const LONG v = DbToLinear(g);
        if (g < -9029) {
            ASSERT_EQ(v, 0) << g;
        } else if (g > 9632) {
            ASSERT_EQ(v, 0x7FFFFFFF) << g;
        } else {
            // The exponent is rounded to Q15 (a relative error below 2.5e-4 at the ends of
            // the range) and the mantissa to one unit before the shift.
            const double exact = 32768.0 * std::pow(10.0, g / 2000.0);
            const double unit = std::max(1.0, std::exp2(std::floor(std::log2(exact / 32768.0))));
            ASSERT_NEAR(v, exact, exact * 2.5e-4 + unit) << g;
        }
    }
    EXPECT_EQ(DbToLinear(0), 32768);
    EXPECT_NEAR(DbToLinear(-602), 16384, 2);
    EXPECT_EQ(DbToLinear(-9030), 0);
    EXPECT_NEAR(DbToLinear(9000), 1036e6, 1e6); // about +90 dB, not saturated
    EXPECT_LT(DbToLinear(9000), 0x7FFFFFFF);
}

TEST(FixedPoint, Saturate24ClampsAtItsBounds) {
    struct Case {
        LONGLONG in;
        LONG out;
    } cases[] = {
        {0, 0},
        {1, 0x100},
        {-1, -0x100},
        {0x7FFFFF, 0x7FFFFF00},
        {0x800000, 0x7FFFFF00},
        {0x7FFFFFFFFFFLL, 0x7FFFFF00},
        {-0x800000, static_cast<LONG>(0x80000000)},
        {-0x800001, static_cast<LONG>(0x80000000)},
        {-0x7FFFFFFFFFFLL, static_cast<LONG>(0x80000000)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Saturate24(c.in), c.out) << c.in;
}

// The run form gives Saturate24's word for every word: random words, the ends of each range
// and the words either side of the 24-bit bounds, at every length and start up to a few blocks
// (and in place).
TEST(FixedPoint, Saturate24RunGivesSaturate24sWords) {
    std::mt19937 rng(7);
    std::vector<LONG> words = {0,           1,         -1,         0x7FFFFF,  0x800000,
                               -0x800000,   -0x800001, 0x7FFFFFFF, INT32_MIN, 0x40000000,
                               -0x40000000, 0x7FFF80,  -0x7FFF81};
    std::uniform_int_distribution<LONG> any(INT32_MIN, 0x7FFFFFFF);
    std::uniform_int_distribution<LONG> near(-0x900000, 0x900000);
    for (int i = 0; i < 200; ++i)
        words.push_back(i % 2 ? any(rng) : near(rng));
    for (ULONG start = 0; start < 4; ++start) {
        for (ULONG count = 0; start + count <= words.size(); count += count < 20 ? 1 : 37) {
            std::vector<LONG> out(count + 1, 0x5A5A5A5A);
            Saturate24Run(out.data(), words.data() + start, count);
            for (ULONG i = 0; i < count; ++i)
                ASSERT_EQ(out[i], Saturate24(words[start + i]))
                    << start << " " << count << " " << i;
            EXPECT_EQ(out[count], 0x5A5A5A5A) << "written beyond the run";
        }
    }
    std::vector<LONG> inPlace = words;
    Saturate24Run(inPlace.data(), inPlace.data(), ULONG(inPlace.size()));
    for (size_t i = 0; i < words.size(); ++i)
        EXPECT_EQ(inPlace[i], Saturate24(words[i])) << i;
}

} // namespace
