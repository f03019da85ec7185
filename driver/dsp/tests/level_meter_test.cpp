// The level meter's calibration and envelope.
#include "driver/dsp/level_meter.h"
#include "driver/dsp/tests/kernel_forms_each.h"
#include "driver/dsp/tests/sample_words.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace {

// Feeds `seconds` of a signal one millisecond at a time, as the per-millisecond step does.
template <typename Sample>
SHORT Meter(ULONG rate, double seconds, Sample sample, LevelMeter& meter) {
    const size_t frames = static_cast<size_t>(rate * seconds);
    std::vector<LONG> block;
    size_t done = 0;
    for (size_t ms = 1; done < frames; ++ms) {
        const size_t end = std::min(frames, ms * rate / 1000);
        block.clear();
        for (size_t i = done; i < end; ++i)
            block.push_back(sample(i));
        meter.Feed(block.data(), static_cast<ULONG>(block.size()));
        done = end;
    }
    return meter.Level();
}

TEST(LevelMeter, FullScaleSineReadsZeroDecibels) {
    for (ULONG rate : {44100u, 48000u, 96000u}) {
        LevelMeter meter;
        meter.Reset(1);
        const SHORT level = Meter(
            rate, 0.5,
            [rate](size_t i) {
                return static_cast<LONG>(
                           std::lround(8388607.0 * std::sin(2 * std::numbers::pi * 997 * i / rate)))
                       << 8;
            },
            meter);
        EXPECT_NEAR(level, -2, 10) << rate; // -0.02 dB within 0.1 dB
    }
}

TEST(LevelMeter, FullScaleSquareReadsThreeDecibels) {
    LevelMeter meter;
    meter.Reset(1);
    const SHORT level = Meter(
        48000, 0.5,
        [](size_t i) { return (i / 24) % 2 == 0 ? 0x7FFFFF00 : static_cast<LONG>(0x80000000); },
        meter);
    EXPECT_NEAR(level, 299, 10);
}

TEST(LevelMeter, LevelFallsToTheFloorInSilence) {
    LevelMeter meter;
    meter.Reset(1);
    Meter(
        48000, 0.2, [](size_t) { return 0x40000000; }, meter);
    EXPECT_GT(meter.Level(), -700);
    const SHORT quieter = Meter(
        48000, 0.05, [](size_t) { return 0; }, meter);
    EXPECT_GT(quieter, LevelMeter::kFloor); // the level decays, it does not drop at once
    EXPECT_EQ(Meter(
                  48000, 3.0, [](size_t) { return 0; }, meter),
              LevelMeter::kFloor);
}

TEST(LevelMeter, SettlesOnTheSignalAndResetsToTheFloor) {
    LevelMeter meter;
    meter.Reset(1);
    EXPECT_EQ(meter.Level(), LevelMeter::kFloor);
    // Half scale DC has the RMS of half a full-scale square: 20 log10(0.5) + 3.01 = -3.0 dB.
    const SHORT early = Meter(
        48000, 0.005, [](size_t) { return 0x40000000; }, meter);
    const SHORT level = Meter(
        48000, 0.3, [](size_t) { return 0x40000000; }, meter);
    EXPECT_LT(early, level); // the envelope rises over a few windows
    EXPECT_NEAR(level, -303, 10);
    meter.Reset(0);
    EXPECT_EQ(meter.Level(), LevelMeter::kFloor);
    EXPECT_FALSE(meter.Enabled());
}

// The level after every call over a varied input (edge words and random words, a loud tone,
// silence, full-scale squares, quiet noise) in calls of random lengths, windows ending
// anywhere in a call: pinned from the plain per-sample meter.
TEST(LevelMeter, LevelsAreBitExactAsPinned) {
    dsp_test::ForEachKernelForms([](const KernelForms& forms, const char* name) {
        std::mt19937 rng(7);
        LevelMeter meter;
        meter.Reset(1);
        dsp_test::Digest digest;
        std::vector<LONG> block;
        ULONG t = 0;
        for (ULONG call = 0; call < 3000; ++call) {
            block.resize(rng() % 200);
            for (LONG& s : block) {
                switch (call / 500) {
                case 0:
                    s = dsp_test::RandomWord(rng);
                    break;
                case 1:
                    s = static_cast<LONG>(0x7FFFFF * std::sin(0.03 * t)) << 8;
                    break;
                case 2:
                    s = 0;
                    break;
                case 3:
                    s = (t / 30) % 2 == 0 ? 0x7FFFFFFF : static_cast<LONG>(0x80000000);
                    break;
                case 4:
                    s = static_cast<LONG>(rng() % 0x2000) - 0x1000;
                    break;
                default:
                    s = dsp_test::kEdgeWords[rng() % std::size(dsp_test::kEdgeWords)];
                    break;
                }
                ++t;
            }
            meter.Feed(block.data(), static_cast<ULONG>(block.size()), forms);
            digest.Add(meter.Level());
        }
        EXPECT_EQ(digest.Value(), 0x71a6626482d9b2dcull)
            << std::hex << "0x" << digest.Value() << std::dec << ", " << name;
    });
}

// What a client reads at any time: the level before any feed, after each call (of any length,
// none included), after resets at any point of a window (which keep the window), and on a
// meter that is read again and again without a feed between. Pinned from the meter that
// evaluated its level at every call.
TEST(LevelMeter, LevelsReadAtAnyTimeAreBitExactAsPinned) {
    dsp_test::ForEachKernelForms([](const KernelForms& forms, const char* name) {
        std::mt19937 rng(11);
        LevelMeter meter;
        dsp_test::Digest digest;
        digest.Add(meter.Level());
        meter.Reset(1);
        std::vector<LONG> block;
        ULONG t = 0;
        for (ULONG call = 0; call < 2000; ++call) {
            if (rng() % 40 == 0) {
                meter.Reset(static_cast<UCHAR>(rng() % 2));
                digest.Add(meter.Level());
            }
            block.resize(rng() % 100);
            const LONG amplitude = static_cast<LONG>(rng() % 0x800000) << 8 >> (call / 400 * 4);
            for (LONG& s : block)
                s = (t++ / 9) % 2 == 0 ? amplitude : -amplitude;
            meter.Feed(block.data(), static_cast<ULONG>(block.size()), forms);
            for (ULONG reads = 1 + rng() % 3; reads > 0; --reads)
                digest.Add(meter.Level());
        }
        EXPECT_EQ(digest.Value(), 0x3a70b6f13c7b52deull)
            << std::hex << "0x" << digest.Value() << std::dec << ", " << name;
    });
}

// The level after every call of a square wave at every amplitude from one step of the 24-bit
// value to full scale, up and down, windows ending anywhere in a call: each amplitude puts
// the window's mean square at another scale. Pinned from the meter that normalised the mean
// square two bits at a time.
TEST(LevelMeter, LevelsOfEveryAmplitudeAreBitExactAsPinned) {
    dsp_test::ForEachKernelForms([](const KernelForms& forms, const char* name) {
        LevelMeter meter;
        meter.Reset(1);
        dsp_test::Digest digest;
        std::vector<LONG> block(48);
        ULONG t = 0;
        SHORT lowest = 0;
        SHORT highest = LevelMeter::kFloor;
        for (int step = 0; step < 2 * 24; ++step) {
            const int bits = step < 24 ? step : 47 - step;
            const LONG amplitude = static_cast<LONG>((1LL << bits) - (bits == 23 ? 1 : 0)) << 8;
            for (int call = 0; call < 12; ++call) {
                block.resize(37 + (call * 11) % 29);
                for (LONG& s : block)
                    s = (t++ / 7) % 2 == 0 ? amplitude : -amplitude;
                meter.Feed(block.data(), static_cast<ULONG>(block.size()), forms);
                digest.Add(meter.Level());
                lowest = std::min(lowest, meter.Level());
                highest = std::max(highest, meter.Level());
            }
        }
        EXPECT_EQ(digest.Value(), 0x04d5b61242e2cdb6ull)
            << std::hex << "0x" << digest.Value() << std::dec << ", " << name;
        // The sweep reaches from the floor to above 0 dB (a full-scale square).
        EXPECT_EQ(lowest, LevelMeter::kFloor);
        EXPECT_GT(highest, 0);
    });
}

} // namespace
