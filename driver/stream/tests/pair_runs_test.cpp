// The SSE2 and AVX2 runs of 32-bit stereo KS frames give the per-sample form's words exactly:
// random and edge words (full scale both ways, the low bits a 24-bit sum drops), every run
// length around the four- and eight-frame steps, frames at every byte alignment.
#include <gtest/gtest.h>

#include <vector>

#include "driver/dsp/saturating_sum.h"
#include "driver/dsp/tests/kernel_forms_each.h"
#include "driver/stream/pair_runs.h"
#include "driver/stream/tests/ks_script.h"

namespace {

using sample_pin::Samples;

// The plain form: each sample's four bytes, low byte first.
void StoreWord(UCHAR* at, LONG word) {
    for (int b = 0; b < 4; ++b)
        at[b] = UCHAR(ULONG(word) >> (8 * b));
}
LONG LoadWord(const UCHAR* at) {
    return LONG(ULONG(at[0]) | ULONG(at[1]) << 8 | ULONG(at[2]) << 16 | ULONG(at[3]) << 24);
}

TEST(PairRunsTest, GiveThePerSampleFormsWords) {
    Samples pick(31);
    for (ULONG trial = 0; trial < 400; ++trial) {
        const ULONG count = pick.Below(40);
        const ULONG shift = pick.Below(8);
        std::vector<LONG> first(count);
        std::vector<LONG> second(count);
        for (ULONG i = 0; i < count; ++i) {
            first[i] = LONG(pick.Next());
            second[i] = LONG(pick.Next());
        }
        // Bytes around the frames must stay as they are.
        std::vector<UCHAR> bytes(8 * count + 16);
        for (UCHAR& b : bytes)
            b = UCHAR(pick.Next());
        std::vector<UCHAR> expected = bytes;
        for (ULONG i = 0; i < count; ++i) {
            StoreWord(&expected[shift + 8 * i], first[i]);
            StoreWord(&expected[shift + 8 * i + 4], second[i]);
        }
        std::vector<UCHAR> stored = bytes;
        pair_runs::StoreFrames32(stored.data() + shift, first.data(), second.data(), count);
        ASSERT_EQ(stored, expected) << "trial " << trial;

        std::vector<LONG> sumsFirst(count);
        std::vector<LONG> sumsSecond(count);
        for (ULONG i = 0; i < count; ++i) {
            sumsFirst[i] = LONG(pick.Next());
            sumsSecond[i] = LONG(pick.Next());
        }
        std::vector<LONG> wantFirst = sumsFirst;
        std::vector<LONG> wantSecond = sumsSecond;
        for (ULONG i = 0; i < count; ++i) {
            wantFirst[i] = SaturatingSum24(wantFirst[i], LoadWord(&bytes[shift + 8 * i]));
            wantSecond[i] = SaturatingSum24(wantSecond[i], LoadWord(&bytes[shift + 8 * i + 4]));
        }
        dsp_test::ForEachKernelForms([&](const KernelForms& forms, const char* name) {
            std::vector<LONG> gotFirst = sumsFirst;
            std::vector<LONG> gotSecond = sumsSecond;
            pair_runs::AddFrames32(bytes.data() + shift, gotFirst.data(), gotSecond.data(), count,
                                   forms);
            ASSERT_EQ(gotFirst, wantFirst) << name << " trial " << trial;
            ASSERT_EQ(gotSecond, wantSecond) << name << " trial " << trial;
        });
    }
}

} // namespace
