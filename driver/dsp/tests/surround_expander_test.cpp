// The upmixer's expander as the per-millisecond step runs it: a millisecond of frames at a
// time. The block lag, the clamps of the derived values, the rear delay, the LFE path and the
// reverb's band limit at their response points (tones through the block processor), exactly
// n frames out for n in at every rate, and sums that saturate instead of wrapping.
#include "driver/dsp/reverb_network.h"
#include "driver/dsp/surround_expander.h"
#include "driver/dsp/tests/kernel_forms_each.h"
#include "driver/dsp/tests/sample_words.h"
#include "tools/dsp/analysis.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

using Outputs = std::array<std::vector<LONG>, SurroundExpander::kOutputs>;

constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

std::unique_ptr<SurroundExpander> Make(ULONG rate, const UpmixerParameters& p) {
    auto e = std::make_unique<SurroundExpander>();
    e->SetParameters(p);
    e->SetRate(rate);
    return e;
}

// Runs the expander over the input in calls of `packet` frames (0: one millisecond of the
// rate's frames, as the per-millisecond step feeds it, with the rate's fraction spread over
// the calls). Every output sample is written: they start as a marker the test can see.
Outputs Expand(SurroundExpander& e, ULONG rate, const std::vector<LONG>& left,
               const std::vector<LONG>& right, ULONG packet = 0,
               const KernelForms& forms = KernelForms::Baseline()) {
    constexpr LONG kUnwritten = 0x5A5A5A5A;
    Outputs out;
    for (auto& o : out)
        o.assign(left.size(), kUnwritten);
    size_t done = 0;
    for (ULONG ms = 1; done < left.size(); ++ms) {
        size_t end = packet != 0 ? done + packet : static_cast<size_t>(ULONGLONG(ms) * rate / 1000);
        end = std::min(end, left.size());
        LONG* outputs[SurroundExpander::kOutputs];
        for (ULONG c = 0; c < SurroundExpander::kOutputs; ++c)
            outputs[c] = out[c].data() + done;
        e.Process(left.data() + done, right.data() + done, static_cast<ULONG>(end - done), outputs,
                  forms);
        done = end;
    }
    for (const auto& o : out)
        for (size_t i = 0; i < o.size(); ++i)
            EXPECT_NE(o[i], kUnwritten) << "frame " << i << " not written";
    return out;
}

using dspa::Tone;

// The tone's amplitude in samples [from, to) (24-bit values; `subtract` is taken off first).
double Amplitude(const std::vector<LONG>& s, size_t from, size_t to, double cycles,
                 const std::vector<double>& subtract = {}) {
    std::vector<double> v;
    for (size_t i = from; i < to; ++i)
        v.push_back((s[i] >> 8) - (subtract.empty() ? 0.0 : subtract[i]));
    return dspa::FitTone(v, cycles).amplitude;
}

TEST(SurroundExpander, AnImpulseLeavesOneBlockLater) {
    for (ULONG rate : {44100u, 48000u}) {
        auto e = Make(rate, {});
        std::vector<LONG> left(200);
        std::vector<LONG> right(200);
        left[10] = 0x12345600;
        const Outputs out = Expand(*e, rate, left, right);
        for (size_t i = 0; i < left.size(); ++i) {
            EXPECT_EQ(out[SurroundExpander::kFrontLeft][i], i == 42 ? 0x12345600 : 0) << i;
            EXPECT_EQ(out[SurroundExpander::kFrontRight][i], 0) << i;
        }
        // Centre: (L + R) at 0 dB.
        EXPECT_EQ(out[SurroundExpander::kCentre][42], 0x12345600);
    }
}

TEST(SurroundExpander, DerivedValuesAreClamped) {
    struct Case {
        const char* what;
        UpmixerParameters p;
        ULONG rate;
        LONG centre, lfe, rear, reverb;
        ULONG delay;
    } cases[] = {
        {"all 0", {0, 0, 0, 0, 0}, 48000, 32768, 32768, 32768, 32768, 0},
        {"centre -2500 as -2000", {-2500, 0, 0, 0, 0}, 48000, 3277, 32768, 32768, 32768, 0},
        {"centre +300 as 0", {300, 0, 0, 0, 0}, 48000, 32768, 32768, 32768, 32768, 0},
        {"LFE -100 as 0", {0, -100, 0, 0, 0}, 48000, 32768, 32768, 32768, 32768, 0},
        {"LFE 2500 as 2000", {0, 2500, 0, 0, 0}, 48000, 32768, 327680, 32768, 32768, 0},
        {"rear -5000 as -4000", {0, 0, -5000, 0, 0}, 48000, 32768, 32768, 328, 32768, 0},
        {"reverb 1500 as 1000", {0, 0, 0, 1500, 0}, 48000, 32768, 32768, 32768, 103621, 0},
        {"reverb -3000 as -2000", {0, 0, 0, -3000, 0}, 48000, 32768, 32768, 32768, 3277, 0},
        {"delay 12 as 10 ms at 44.1", {0, 0, 0, 0, 12}, 44100, 32768, 32768, 32768, 32768, 440},
        {"delay 12 as 10 ms at 48", {0, 0, 0, 0, 12}, 48000, 32768, 32768, 32768, 32768, 480},
        {"delay -3 as 0", {0, 0, 0, 0, -3}, 48000, 32768, 32768, 32768, 32768, 0},
        {"delay 5 at 88.2", {0, 0, 0, 0, 5}, 88200, 32768, 32768, 32768, 32768, 220},
        {"delay 5 at 192", {0, 0, 0, 0, 5}, 192000, 32768, 32768, 32768, 32768, 240},
    };
    for (const Case& c : cases) {
        auto e = Make(c.rate, c.p);
        // Within the primitive's precision of the linear gain.
        EXPECT_NEAR(e->CentreGain(), c.centre, c.centre / 5000 + 1) << c.what;
        EXPECT_NEAR(e->LfeGain(), c.lfe, c.lfe / 5000 + 1) << c.what;
        EXPECT_NEAR(e->RearGain(), c.rear, c.rear / 5000 + 1) << c.what;
        EXPECT_NEAR(e->ReverbGain(), c.reverb, c.reverb / 5000 + 1) << c.what;
        EXPECT_EQ(e->DelaySamples(), c.delay) << c.what;
    }
    // A rate of its own keeps the previous rate's stages and delay unit.
    auto e = Make(44100, {0, 0, 0, 0, 10});
    e->SetRate(352800);
    EXPECT_EQ(e->Factor(), 1u);
    EXPECT_EQ(e->DelaySamples(), 440u);
    e->SetRate(192000);
    EXPECT_EQ(e->Factor(), 4u);
    EXPECT_EQ(e->DelaySamples(), 480u);
}

TEST(SurroundExpander, RearPathsReadTheInputLateByTheDelay) {
    struct Case {
        ULONG rate;
        SHORT delayMs;
        size_t at; // the block lag and the delay
    } cases[] = {
        {44100, 10, 32 + 440}, {48000, 10, 32 + 480}, {48000, 0, 32}, {44100, 3, 32 + 132}};
    for (const Case& c : cases) {
        // Rear -6 dB; the reverb arrives after 2640 samples only.
        auto e = Make(c.rate, {0, 0, -602, 0, c.delayMs});
        std::vector<LONG> left(1000);
        std::vector<LONG> right(1000);
        left[0] = 0x40000000;
        right[0] = -0x40000000;
        const Outputs out = Expand(*e, c.rate, left, right);
        for (size_t i = 0; i < left.size(); ++i) {
            const LONG expected = i == c.at ? 0x20000000 : 0;
            ASSERT_NEAR(out[SurroundExpander::kRearLeft][i] >> 8, expected >> 8, 0x400) << i;
            ASSERT_NEAR(out[SurroundExpander::kRearRight][i] >> 8, -expected >> 8, 0x400) << i;
        }
    }
}

TEST(SurroundExpander, LfePathMeetsItsResponse) {
    // Normalised to 48 kHz; the response is relative to the sum of left and right.
    struct Point {
        double hz;
        double db;
        double tolerance;
    } points[] = {{20, 0.4, 0.25}, {80, -0.2, 0.25}, {100, -3.2, 0.25}, {120, -9, 0.5},
                  {150, -25, 1.0}, {200, -70, 10},   {300, -70, 10},    {750, -70, 10},
                  {1450, -70, 10}, {3000, -70, 10},  {12000, -70, 10}};
    for (ULONG rate : {48000u, 96000u, 192000u}) {
        std::printf("LFE at %6lu Hz:", static_cast<unsigned long>(rate));
        for (const Point& p : points) {
            auto e = Make(rate, {});
            const size_t settle = 2000 * (rate / 48000); // the path's delay is about 1000 samples
            const size_t frames = settle + std::max<size_t>(rate / 10, 8 * rate / p.hz);
            const std::vector<LONG> tone = Tone(rate, p.hz, -6, frames);
            const Outputs out = Expand(*e, rate, tone, std::vector<LONG>(frames));
            const double db =
                dspa::ToDb(Amplitude(out[SurroundExpander::kLfe], settle, frames, p.hz / rate) /
                           Amplitude(tone, settle, frames, p.hz / rate));
            if (p.db > -60)
                EXPECT_NEAR(db, p.db, p.tolerance) << rate << " Hz rate, " << p.hz << " Hz";
            else
                EXPECT_LT(db, -60) << rate << " Hz rate, " << p.hz << " Hz";
            std::printf(" %.0f Hz %+.2f", p.hz, std::max(db, -120.0));
        }
        std::printf(" dB (-120: below one unit)\n");
    }
}

TEST(SurroundExpander, ReverbIsBandLimited) {
    // Each tone goes into the reverb; the rear output from when the first line has brought it
    // back (2640 samples and the filter's 72) until the second line's output arrives (3080)
    // holds the first pass alone: the tone through the band limit, scaled by the line's input
    // gain (32767) and the output gain (24222). The dry path (delay 0) is taken off.
    struct Point {
        double hz;
        double low;
        double high;
    } points[] = {{100, -32, -30},    {500, -7.5, -6.5}, {1000, -0.7, 0.7}, {2000, -0.7, 0.7},
                  {4000, -0.7, 0.7},  {6000, -0.7, 0.7}, {8000, -200, -55}, {10000, -200, -55},
                  {16000, -200, -55}, {20000, -200, -55}};
    constexpr ULONG kRate = 48000;
    constexpr size_t kFrom = 32 + 2640 + 72;
    constexpr size_t kTo = 32 + 3080;
    const double scale = 32767.0 / 32768 * 24222.0 / 32768;
    std::printf("reverb band limit:");
    for (const Point& p : points) {
        auto e = Make(kRate, {});
        const std::vector<LONG> tone = Tone(kRate, p.hz, -6, kTo);
        const Outputs out = Expand(*e, kRate, tone, std::vector<LONG>(kTo));
        std::vector<double> dry(kTo);
        for (size_t i = 32; i < kTo; ++i)
            dry[i] = tone[i - 32] >> 8;
        const double wet =
            Amplitude(out[SurroundExpander::kRearLeft], kFrom, kTo, p.hz / kRate, dry);
        const double db = dspa::ToDb(wet / (scale * Amplitude(tone, 0, kTo, p.hz / kRate)));
        EXPECT_GE(db, p.low) << p.hz << " Hz";
        EXPECT_LE(db, p.high) << p.hz << " Hz";
        std::printf(" %.0f Hz %+.2f", p.hz, db);
    }
    std::printf(" dB\n");
}

// A reset (as when the upmixer is switched off) starts the expander afresh: a loud run before
// it leaves no trace in what comes after it, at every rate.
TEST(SurroundExpander, AResetStartsAfresh) {
    const UpmixerParameters parameters{-300, 600, -200, 0, 5};
    std::mt19937 rng(8);
    std::uniform_int_distribution<LONG> full(-0x800000, 0x7FFFFF);
    for (ULONG rate : kRates) {
        std::vector<LONG> loud(rate / 50);
        for (LONG& v : loud)
            v = full(rng) << 8;
        const std::vector<LONG> later = Tone(rate, 300, -3, rate / 50);
        auto used = Make(rate, parameters);
        Expand(*used, rate, loud, loud);
        used->Reset();
        auto fresh = Make(rate, parameters);
        EXPECT_EQ(Expand(*used, rate, later, later), Expand(*fresh, rate, later, later)) << rate;
    }
}

TEST(SurroundExpander, GivesNFramesForNAtEveryRateWhateverTheCallSizes) {
    // Calls of odd sizes and of one millisecond give the same stream: no frame lost or added
    // where a call's frames do not divide by the factor.
    std::mt19937 rng(5);
    std::uniform_int_distribution<LONG> dist(-0x200000, 0x1FFFFF);
    std::vector<LONG> left(9000);
    std::vector<LONG> right(9000);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = dist(rng) << 8;
        right[i] = dist(rng) << 8;
    }
    const UpmixerParameters p = {-300, 600, -200, 500, 4};
    for (ULONG rate : kRates) {
        auto reference = Make(rate, p);
        const Outputs ms = Expand(*reference, rate, left, right);
        for (ULONG packet : {1u, 7u, 89u, 177u}) {
            auto e = Make(rate, p);
            const Outputs odd = Expand(*e, rate, left, right, packet);
            for (ULONG c = 0; c < SurroundExpander::kOutputs; ++c)
                ASSERT_EQ(odd[c], ms[c]) << rate << " calls of " << packet << ", output " << c;
        }
    }
}

TEST(SurroundExpander, TenSecondsAtHighRatesKeepTheirTiming) {
    // A tone on the left for 10 s, fed one millisecond at a time (88.2 and 176.4 frames per
    // millisecond on average): the front left output keeps the same phase against the input
    // from the first second to the last, so not one frame was lost or inserted.
    for (ULONG rate : {88200u, 176400u}) {
        auto e = Make(rate, {});
        const double hz = 997;
        const std::vector<LONG> tone = Tone(rate, hz, -3, 10 * rate);
        const Outputs out = Expand(*e, rate, tone, std::vector<LONG>(tone.size()));
        const auto phase = [&](const std::vector<LONG>& s, size_t from) {
            std::vector<double> v;
            for (size_t i = from; i < from + rate / 2; ++i)
                v.push_back(s[i] >> 8);
            return dspa::FitTone(v, hz / rate);
        };
        const size_t first = rate / 2;
        const size_t last = tone.size() - rate / 2 - 1;
        const double lagFirst = phase(tone, first).phase - phase(out[0], first).phase;
        const double lagLast = phase(tone, last).phase - phase(out[0], last).phase;
        const double drift = std::remainder(lagLast - lagFirst, 2 * std::numbers::pi);
        // One frame would move the phase by 2 pi x 997 / rate (0.07 or 0.035 rad).
        EXPECT_LT(std::abs(drift), 0.002) << rate;
        EXPECT_NEAR(phase(out[0], last).amplitude / phase(tone, last).amplitude, 1.0, 0.001);
    }
}

TEST(SurroundExpander, PassesThePlaybackWithPositivePolarityAtEveryRate) {
    for (ULONG rate : kRates) {
        auto e = Make(rate, {});
        const std::vector<LONG> dc(rate / 20, 0x200000 << 8);
        const Outputs out = Expand(*e, rate, dc, std::vector<LONG>(dc.size(), -(0x200000 << 8)));
        EXPECT_NEAR(out[SurroundExpander::kFrontLeft].back() >> 8, 0x200000, 64) << rate;
        EXPECT_NEAR(out[SurroundExpander::kFrontRight].back() >> 8, -0x200000, 64) << rate;
    }
}

TEST(SurroundExpander, FullScaleSumsSaturateInsteadOfWrapping) {
    // Full-scale left and right: the centre sum is twice full scale; the LFE gain of +20 dB
    // and the reverb's +10 dB take their products far past 32 bits. Against the same tone
    // 40 dB lower (where nothing saturates), every output keeps the sign wherever the quiet
    // one is clearly away from 0, and the loud one reaches full scale.
    for (ULONG rate : {48000u, 192000u}) {
        const UpmixerParameters p = {0, 2000, 0, 1000, 0};
        const size_t frames = rate / 2;
        const std::vector<LONG> loud = Tone(rate, 30, 0, frames);
        const std::vector<LONG> quiet = Tone(rate, 30, -40, frames);
        auto e = Make(rate, p);
        const Outputs full = Expand(*e, rate, loud, loud);
        e = Make(rate, p);
        const Outputs low = Expand(*e, rate, quiet, quiet);
        for (ULONG c :
             {SurroundExpander::kCentre, SurroundExpander::kLfe, SurroundExpander::kRearLeft}) {
            bool clipped = false;
            for (size_t i = 0; i < frames; ++i) {
                clipped = clipped || full[c][i] == 0x7FFFFF00;
                if (std::abs(low[c][i] >> 8) > 1000) {
                    ASSERT_EQ(full[c][i] > 0, low[c][i] > 0) << rate << " output " << c << " " << i;
                }
            }
            EXPECT_TRUE(clipped) << rate << " output " << c;
        }
    }
}

// Every output sample at every rate over a quarter second of noise, a loud tone, edge words
// and silence, with every gain away from its default and the reverb loud enough to saturate:
// pinned from the plain per-sample expander.
TEST(SurroundExpander, OutputIsBitExactAsPinned) {
    struct Pinned {
        ULONG rate;
        std::uint64_t digest;
    } pinned[] = {{44100, 0x768496976d2cd0bdull},  {48000, 0x7f7f9d7f9d7c0e25ull},
                  {88200, 0x6da5d0ed9df20b95ull},  {96000, 0xe8214f31c2480725ull},
                  {176400, 0x7ed4b1b0ce611205ull}, {192000, 0x411bd6f03e8cc025ull}};
    for (const Pinned& p : pinned) {
        std::mt19937 rng(p.rate);
        const size_t frames = p.rate / 4;
        std::vector<LONG> left(frames);
        std::vector<LONG> right(frames);
        for (size_t i = 0; i < frames; ++i) {
            const size_t part = i * 4 / frames;
            if (part == 0) {
                left[i] = static_cast<LONG>(rng() & 0xFFFFFF00u);
                right[i] = static_cast<LONG>(rng() & 0xFFFFFF00u);
            } else if (part == 1) {
                left[i] = static_cast<LONG>(0x7FFFFF * std::sin(0.02 * double(i))) << 8;
                right[i] = -left[i];
            } else if (part == 2) {
                left[i] = dsp_test::RandomWord(rng);
                right[i] = dsp_test::RandomWord(rng);
            } else {
                left[i] = right[i] = 0;
            }
        }
        dsp_test::ForEachKernelForms([&](const KernelForms& forms, const char* name) {
            auto e = Make(p.rate, {-300, 1500, -200, 1000, 7});
            const Outputs out = Expand(*e, p.rate, left, right, 0, forms);
            dsp_test::Digest digest;
            for (size_t i = 0; i < frames; ++i)
                for (const auto& o : out)
                    digest.Add(o[i]);
            EXPECT_EQ(digest.Value(), p.digest) << std::hex << "0x" << digest.Value() << std::dec
                                                << " at " << p.rate << ", " << name;
        });
    }
}

// The same over calls of other sizes than a millisecond (fewer frames than a block, more than
// two), with the rear delay at its ends (none, and 10 ms), at a rate of each family: pinned from
// the plain per-sample expander.
TEST(SurroundExpander, OutputOfOtherCallsAndDelaysIsBitExactAsPinned) {
    struct Pinned {
        ULONG rate;
        ULONG packet;
        SHORT delayMs;
        std::uint64_t digest;
    } pinned[] = {
        {48000, 7, 0, 0x3f5a7e9a4b3928a5ull},     {48000, 100, 10, 0xcb1a1d59a605a0a5ull},
        {44100, 13, 10, 0x27de443cf94057e5ull},   {96000, 7, 10, 0xac012d63795a7b25ull},
        {96000, 100, 0, 0x8f56bd20420f0025ull},   {192000, 7, 0, 0xf789dc28c1dcad25ull},
        {192000, 100, 10, 0xd0821ea46ea37d25ull},
    };
    for (const Pinned& p : pinned) {
        std::mt19937 rng(p.rate + p.packet);
        const size_t frames = p.rate / 8;
        std::vector<LONG> left(frames);
        std::vector<LONG> right(frames);
        for (size_t i = 0; i < frames; ++i) {
            const bool words = i * 2 >= frames;
            left[i] = words ? dsp_test::RandomWord(rng) : static_cast<LONG>(rng() & 0xFFFFFF00u);
            right[i] = words ? dsp_test::RandomWord(rng) : static_cast<LONG>(rng() & 0xFFFFFF00u);
        }
        dsp_test::ForEachKernelForms([&](const KernelForms& forms, const char* name) {
            auto e = Make(p.rate, {-600, 900, -300, 600, p.delayMs});
            const Outputs out = Expand(*e, p.rate, left, right, p.packet, forms);
            dsp_test::Digest digest;
            for (size_t i = 0; i < frames; ++i)
                for (const auto& o : out)
                    digest.Add(o[i]);
            EXPECT_EQ(digest.Value(), p.digest)
                << std::hex << "0x" << digest.Value() << std::dec << " at " << p.rate << ", "
                << p.packet << " frames a call, " << p.delayMs << " ms, " << name;
        });
    }
}

#ifdef __SSE2__
// The reverb network's AVX2 blocks give the plain form's words, lines and output, over runs of
// every length up to past four blocks, with lines and inputs within 28 bits, at its edge and
// beyond it (where the blocks leave the rest to the plain form), up to full 32-bit words.
TEST(SurroundExpander, ReverbAvx2BlocksGiveThePlainFormsWords) {
    if (!__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "the processor has no AVX2";
    std::mt19937 rng(29);
    const LONG kEdge = 1 << 28;
    const struct {
        const char* name;
        LONG low, high;
        LONG rare; // now and then in place of a word (0: never)
    } ranges[] = {
        {"24-bit input, quiet lines", -0x800000, 0x7FFFFF, 0},
        {"28-bit words", -kEdge, kEdge - 1, 0},
        {"the 28-bit edge now and then", -0x100000, 0x100000, kEdge},
        {"below the edge now and then", -0x100000, 0x100000, -kEdge - 1},
        {"full words", static_cast<LONG>(0x80000000), 0x7FFFFFFF, 0},
    };
    for (const auto& range : ranges) {
        std::uniform_int_distribution<LONG> word(range.low, range.high);
        for (ULONG count = 0; count <= 40; ++count) {
            std::vector<LONG> plain[5];
            for (auto& v : plain) {
                v.resize(count);
                for (LONG& w : v)
                    w = range.rare != 0 && rng() % 60 == 0 ? range.rare : word(rng);
            }
            std::vector<LONG> fast[5] = {plain[0], plain[1], plain[2], plain[3], plain[4]};
            std::vector<LONG> plainY(count);
            std::vector<LONG> fastY(count);
            const ReverbLines plainLines{plain[0].data(), plain[1].data(), plain[2].data(),
                                         plain[3].data()};
            const ReverbLines fastLines{fast[0].data(), fast[1].data(), fast[2].data(),
                                        fast[3].data()};
            for (ULONG j = 0; j < count; ++j)
                ReverbSample(plainLines, plain[4].data(), plainY.data(), j);
            ULONG j = ReverbBlocksAvx2(fastLines, fast[4].data(), fastY.data(), count);
            EXPECT_EQ(j % 8, 0u);
            for (; j < count; ++j)
                ReverbSample(fastLines, fast[4].data(), fastY.data(), j);
            for (ULONG line = 0; line < 4; ++line)
                ASSERT_EQ(fast[line], plain[line])
                    << range.name << ", " << count << ", line " << line;
            ASSERT_EQ(fastY, plainY) << range.name << ", " << count;
        }
    }
}
#endif

} // namespace
