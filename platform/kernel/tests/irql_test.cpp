#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/irql.h"

namespace {

TEST(Irql, RaiseAndLowerArePerThread) {
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KIRQL other = HIGH_LEVEL;
    std::thread([&] { other = KeGetCurrentIrql(); }).join();
    EXPECT_EQ(other, PASSIVE_LEVEL);
    KeLowerIrql(old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(IrqlDeathTest, RaisingToALowerLevelStops) {
    EXPECT_DEATH(
        {
            KIRQL old;
            KeRaiseIrql(DISPATCH_LEVEL, &old);
            KeRaiseIrql(APC_LEVEL, &old);
        },
        "VERIFIER STOP: IRQL_NOT_GREATER_OR_EQUAL");
}

TEST(IrqlDeathTest, LoweringToAHigherLevelStops) {
    EXPECT_DEATH(KeLowerIrql(DISPATCH_LEVEL), "VERIFIER STOP: IRQL_NOT_LESS_OR_EQUAL");
}

} // namespace
