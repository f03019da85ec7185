// The generated tables have the structure the kernels rely on.
#include "driver/dsp/stage_tables.h"

#include <gtest/gtest.h>

#include <span>

namespace {

LONGLONG Sum(std::span<const LONG> table, ULONG start = 0, ULONG step = 1) {
    LONGLONG sum = 0;
    for (ULONG i = start; i < table.size(); i += step)
        sum += table[i];
    return sum;
}

TEST(StageTables, SumsGiveUnityGainWithTheStageGains) {
    struct Case {
        const char* name;
        std::span<const LONG> table;
        LONGLONG sum;
    } cases[] = {
        {"A", kTableA, 1LL << 38},   {"B", kTableB, 1LL << 38},   {"C", kTableC, 1LL << 38},
        {"D", kTableD, 1LL << 38},   {"E", kTableE, 1LL << 38},   {"H", kTableH, 1LL << 31},
        {"I", kTableI, 1LL << 31},   {"J", kTableJ, 1LL << 31},   {"K", kTableK, 1LL << 31},
        {"K2", kTableK2, 1LL << 31}, {"K1", kTableK1, 1LL << 31},
    };
    for (const Case& c : cases) {
        // Rounding each coefficient moves the sum by at most half a unit per tap.
        EXPECT_NEAR(static_cast<double>(Sum(c.table)), static_cast<double>(c.sum),
                    static_cast<double>(c.table.size()) / 2)
            << c.name;
        // Linear phase: every table is symmetric.
        for (size_t i = 0; i < c.table.size() / 2; ++i)
            ASSERT_EQ(c.table[i], c.table[c.table.size() - 1 - i]) << c.name << " tap " << i;
    }
    // The two phases of a factor-2 interpolation each sum to 1.0 in Q30 (to 1e-5).
    for (std::span<const LONG> t :
         {std::span<const LONG>(kTableH), std::span<const LONG>(kTableI),
          std::span<const LONG>(kTableJ), std::span<const LONG>(kTableK1)})
        for (ULONG phase = 0; phase < 2; ++phase)
            EXPECT_NEAR(static_cast<double>(Sum(t, phase, 2)), 1073741824.0, 1e-5 * 1073741824.0);
}

TEST(StageTables, FinalStageRowsAreFractionalDelays) {
    for (ULONG k = 0; k < kFinalTaps; ++k) {
        EXPECT_EQ(kTableFinal[0][k], k == 12 ? 0x7FFFFFFF : 0);
        EXPECT_EQ(kTableFinal[kFinalPhases][k], k == 11 ? 0x7FFFFFFF : 0);
    }
    for (ULONG r = 1; r < kFinalPhases; ++r) {
        LONGLONG sum = 0;
        for (ULONG k = 0; k < kFinalTaps; ++k) {
            sum += kTableFinal[r][k];
            ASSERT_EQ(kTableFinal[r][k], kTableFinal[kFinalPhases - r][kFinalTaps - 1 - k]);
        }
        EXPECT_NEAR(static_cast<double>(sum), 2147483648.0, 24.0) << r;
    }
    EXPECT_EQ(kTableFinal[128][11], kTableFinal[128][12]);
}

} // namespace
