// The mixer's arithmetic: gains from 0.01 dB, the saturating mix, output gains and mutes,
// and the two device options.
#include "driver/dsp/mix_matrix.h"

#include <gtest/gtest.h>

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
    void Mix() {
        std::vector<const LONG*> ip;
        std::vector<LONG*> op;
        for (auto& v : in)
            ip.push_back(v.data());
        for (auto& v : out)
            op.push_back(v.data());
        m.Mix(ip.data(), op.data(), static_cast<ULONG>(in.empty() ? out[0].size() : in[0].size()));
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

} // namespace
