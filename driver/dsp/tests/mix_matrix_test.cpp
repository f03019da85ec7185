// The mixer's arithmetic: gains from 0.01 dB, the saturating mix, output gains and mutes,
// and the two device options.
#include "driver/dsp/mix_matrix.h"
#include "driver/dsp/tests/kernel_forms_each.h"
#include "driver/dsp/tests/sample_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

constexpr LONG kFull = 0x7FFFFF00;
constexpr LONG kMin = static_cast<LONG>(0x80000000);

TEST(MixMatrix, GainsFollowTheDecibelScaleAndSaturate) {
    struct Case {
        LONG g;
        LONG expected;
        LONG tolerance;
    } cases[] = {
        {0, kMixerUnityGain, 0},
        {-602, kMixerUnityGain / 2, 2 << 8},
        {-9000, 256, 0},             // the clamp's floor: -90 dB is 1 unit of Q15
        {-12000, 256, 0},            // clamped to -9000
        {4800, 2107132930, 2000000}, // +48 dB still fits: 251.2 x 2^23
        {4817, 0x7FFFFFFF, 0},       // above +48.16 dB: the largest gain
        {9000, 0x7FFFFFFF, 0},
        {20000, 0x7FFFFFFF, 0}, // clamped to 9000, then saturated
    };
    for (const Case& c : cases)
        EXPECT_NEAR(MixerGain(c.g), c.expected, c.tolerance) << c.g;
    EXPECT_LT(MixerGain(4800), 0x7FFFFFFF);
    EXPECT_GT(MixerGain(4800), MixerGain(4700));
}

struct Rig {
    MixMatrix m;
    std::vector<std::vector<LONG>> in;
    std::vector<std::vector<LONG>> out;
    Rig(ULONG inputs, ULONG outputs, ULONG frames)
        : in(inputs, std::vector<LONG>(frames)),
          out(outputs, std::vector<LONG>(frames, 0x5A5A5A00)) {
        m.Reset(inputs, outputs);
    }
    void Mix(const KernelForms& forms = KernelForms::Baseline()) {
        std::vector<const LONG*> ip;
        std::vector<LONG*> op;
        for (auto& v : in)
            ip.push_back(v.data());
        for (auto& v : out)
            op.push_back(v.data());
        m.Mix(ip.data(), op.data(), static_cast<ULONG>(in.empty() ? out[0].size() : in[0].size()),
              forms);
    }
};

TEST(MixMatrix, RoutedInputsSumWithSaturation) {
    Rig r(3, 2, 4);
    r.in[0] = {kFull, kMin, 0x100000, 0};
    r.in[1] = {kFull, kMin, 0x200000, 0};
    r.in[2] = {0x300000, 0x300000, 0x300000, 0x300000}; // not routed
    r.m.SetRoute(0, 0, true, kMixerUnityGain);
    r.m.SetRoute(1, 0, true, kMixerUnityGain);
    r.m.SetRoute(1, 1, true, kMixerUnityGain / 2); // -6 dB
    r.Mix();
    EXPECT_EQ(r.out[0], (std::vector<LONG>{0x7FFFFFFF, kMin, 0x300000, 0}));
    EXPECT_EQ(r.out[1], (std::vector<LONG>{0x3FFFFF00, kMin / 2, 0x100000, 0}));
    // Unrouting takes the input away.
    r.m.SetRoute(1, 0, false, 0);
    r.Mix();
    EXPECT_EQ(r.out[0][2], 0x100000);
}

TEST(MixMatrix, OutputGainAndMute) {
    Rig r(1, 2, 2);
    r.in[0] = {0x40000000, -0x40000000};
    r.m.SetRoute(0, 0, true, kMixerUnityGain);
    r.m.SetRoute(0, 1, true, kMixerUnityGain);
    r.m.SetOutput(0, MixerGain(700), false); // x2.24: half scale saturates
    r.m.SetOutput(1, kMixerUnityGain, true);
    r.Mix();
    EXPECT_EQ(r.out[0][0], 0x7FFFFFFF);
    EXPECT_EQ(r.out[0][1], kMin);
    EXPECT_EQ(r.out[1], (std::vector<LONG>{0, 0}));
}

TEST(MixMatrix, BypassAndMuteOverrideOptions) {
    // Output 0 is muted; input 0 carries a tone, input 1 another; the crosspoints route input
    // 1 to output 0 at -6 dB, so the matrix and the bypass give different outputs.
    struct Case {
        bool bypass, muteOverride;
        LONG expected0;
    } cases[] = {
        {false, false, 0},       // muted
        {false, true, 0x100000}, // mute ignored: the matrix output
        {true, false, 0},        // bypass, muted output silent
        {true, true, 0x123400},  // bypass carries input 0 unchanged
    };
    for (const Case& c : cases) {
        Rig r(2, 2, 1);
        r.in[0] = {0x123400};
        r.in[1] = {0x200000};
        r.m.SetRoute(1, 0, true, kMixerUnityGain / 2);
        r.m.SetOutput(0, kMixerUnityGain, true);
        r.m.SetOptions(c.bypass, c.muteOverride);
        r.Mix();
        EXPECT_EQ(r.out[0][0], c.expected0) << c.bypass << c.muteOverride;
        EXPECT_EQ(r.out[1][0], c.bypass ? 0x200000 : 0) << c.bypass << c.muteOverride;
    }
}

TEST(MixMatrix, BypassSilencesOutputsWithoutAnInput) {
    Rig r(1, 2, 2);
    r.in[0] = {0x100, 0x200};
    r.m.SetOptions(true, false);
    r.Mix();
    EXPECT_EQ(r.out[0], r.in[0]);
    EXPECT_EQ(r.out[1], (std::vector<LONG>{0, 0}));
}

TEST(MixMatrix, SumsAtTheEdgeOfFullScaleSaturateOrNot) {
    // Whether an output's additions may run without saturation is decided from how loud its
    // inputs are: sums just inside full scale and just past it, at unity and half gain, in
    // blocks of 8 (whole vectors) and 3 frames.
    constexpr LONG kHalf = kMixerUnityGain / 2;
    struct Case {
        const char* what;
        std::vector<LONG> samples; // one per input, every frame alike
        LONG gain;
        LONG expected;
    } cases[] = {
        {"just inside, positive", {0x3FFEFFFF, 0x3FFEFFFF}, kMixerUnityGain, 0x7FFDFE00},
        {"just inside, negative", {-0x3FFF0000, -0x3FFF0000}, kMixerUnityGain, -0x7FFE0000},
        {"exactly the lowest word", {-0x40000000, -0x40000000}, kMixerUnityGain, kMin},
        {"just past, negative", {-0x40000000, -0x40010000}, kMixerUnityGain, kMin},
        {"just past, positive", {0x40000000, 0x40000000}, kMixerUnityGain, 0x7FFFFFFF},
        {"three at half gain, inside", {0x55550000, 0x55550000, 0x55550000}, kHalf, 0x7FFF8000},
        {"three at half gain, past", {0x55560000, 0x55560000, 0x55560000}, kHalf, 0x7FFFFFFF},
        {"past, then back", {0x7FFFFF00, 0x7FFFFF00, -0x7FFFFF00}, kMixerUnityGain, 0xFF},
    };
    for (const Case& c : cases) {
        for (ULONG frames : {8u, 3u}) {
            const ULONG inputs = static_cast<ULONG>(c.samples.size());
            Rig r(inputs, 1, frames);
            for (ULONG l = 0; l < inputs; ++l) {
                r.in[l].assign(frames, c.samples[l]);
                r.m.SetRoute(l, 0, true, c.gain);
            }
            r.Mix();
            EXPECT_EQ(r.out[0], std::vector<LONG>(frames, c.expected)) << c.what << ", " << frames;
        }
    }
}

// A gain: an edge of the arithmetic (no gain, the smallest ones, unity and just above, the
// largest, negative ones), a gain of the decibel scale, or any word.
LONG RandomGain(std::mt19937& rng) {
    static constexpr LONG kEdges[] = {0,
                                      1,
                                      2,
                                      0xFF,
                                      0x100,
                                      0x7FFFFF,
                                      kMixerUnityGain,
                                      kMixerUnityGain + 1,
                                      0x40000000,
                                      0x7FFFFFFF,
                                      -1,
                                      -kMixerUnityGain,
                                      static_cast<LONG>(0x80000000)};
    const ULONG kind = rng() % 3;
    if (kind == 0)
        return kEdges[rng() % std::size(kEdges)];
    if (kind == 1)
        return MixerGain(static_cast<LONG>(rng() % 18001) - 9000);
    return static_cast<LONG>(rng());
}

// Every output sample of the mixer over random routings, gains, mutes and inputs full of edge
// words, for each layout and option pair, in calls of several lengths: the digests were taken
// from the plain per-sample mixer and hold for every faster form of it.
TEST(MixMatrix, OutputIsBitExactAsPinned) {
    struct Layout {
        ULONG inputs, outputs;
        bool bypass, muteOverride;
        std::uint64_t digest;
        // Gains of -40 to 0 dB and inputs up to 9 bits quieter (each input, each call), so
        // that some outputs' sums cannot saturate and others can.
        bool quiet = false;
    } layouts[] = {
        {42, 34, false, false, 0xd90f31aa03a57be1},
        {42, 34, false, true, 0x2ab032974104575e},
        {20, 16, false, false, 0xafb6f2405a14ef03},
        {7, 2, false, false, 0x5be53abc266c8c65},
        {3, 5, true, false, 0x97ba2a099eaf3538},
        {3, 5, true, true, 0xcf214c7dc4432ff6},
        {42, 34, false, false, 0x0f03a1392fa58d29, true},
        {20, 16, false, true, 0x3997ec2bf4d9037c, true},
    };
    dsp_test::ForEachKernelForms([&](const KernelForms& forms, const char* name) {
        for (const Layout& layout : layouts) {
            std::mt19937 rng(layout.inputs * 100 + layout.outputs);
            Rig r(layout.inputs, layout.outputs, 0);
            for (ULONG k = 0; k < layout.outputs; ++k) {
                // From no route at all to every input routed.
                const ULONG density = k * 100 / layout.outputs;
                for (ULONG l = 0; l < layout.inputs; ++l) {
                    const bool routed = rng() % 100 < density;
                    r.m.SetRoute(l, k, routed,
                                 layout.quiet ? MixerGain(-static_cast<LONG>(rng() % 4000))
                                              : RandomGain(rng));
                }
                const LONG gain = rng() % 3 == 0 ? kMixerUnityGain : RandomGain(rng);
                r.m.SetOutput(k, gain, k == 1 || rng() % 4 == 0);
            }
            r.m.SetOptions(layout.bypass, layout.muteOverride);
            dsp_test::Digest digest;
            for (ULONG frames : {1u, 3u, 4u, 5u, 48u, 203u}) {
                for (auto& v : r.in) {
                    v.resize(frames);
                    const int quieter = layout.quiet ? static_cast<int>(rng() % 10) : 0;
                    for (LONG& s : v)
                        s = dsp_test::RandomWord(rng) >> quieter;
                }
                for (auto& v : r.out)
                    v.assign(frames, 0x5A5A5A00);
                r.Mix(forms);
                for (const auto& v : r.out)
                    digest.Add(v.data(), v.size());
            }
            EXPECT_EQ(digest.Value(), layout.digest)
                << std::hex << "0x" << digest.Value() << std::dec << " " << layout.inputs << " x "
                << layout.outputs << " bypass " << layout.bypass << " override "
                << layout.muteOverride << ", " << name;
        }
    });
}

} // namespace
