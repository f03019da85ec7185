#include <gtest/gtest.h>

#include "platform/kernel/faults.h"

namespace {

using platform::kernel::FaultSite;
using platform::kernel::ScopedFault;
using platform::kernel::ShouldFail;

TEST(Faults, ChosenCallOfChosenKeyFails) {
    ScopedFault fault({FaultSite::PoolAllocation, "KnKn", /*skip*/ 2, /*count*/ 1});
    EXPECT_FALSE(ShouldFail(FaultSite::PoolAllocation, "UMSG"));
    EXPECT_FALSE(ShouldFail(FaultSite::PoolAllocation, "KnKn"));
    EXPECT_FALSE(ShouldFail(FaultSite::RegistryOpen, "KnKn"));
    EXPECT_FALSE(ShouldFail(FaultSite::PoolAllocation, "KnKn"));
    EXPECT_TRUE(ShouldFail(FaultSite::PoolAllocation, "KnKn"));
    EXPECT_FALSE(ShouldFail(FaultSite::PoolAllocation, "KnKn"));
    EXPECT_EQ(fault.Produced(), 1u);
}

TEST(Faults, UnkeyedFaultWithCountZeroFailsUntilDisarmed) {
    {
        ScopedFault fault({FaultSite::WorkItemAllocation, "", 0, 0});
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(ShouldFail(FaultSite::WorkItemAllocation));
        EXPECT_EQ(fault.Produced(), 5u);
    }
    EXPECT_FALSE(ShouldFail(FaultSite::WorkItemAllocation));
}

} // namespace
