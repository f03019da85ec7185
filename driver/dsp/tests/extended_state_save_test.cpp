// The save of the extended processor state around the DSP: AVX2 forms only while a save is live
// and only when the processor offers AVX2 and the save succeeded; the baseline otherwise, with
// nothing left to restore.
#include "driver/dsp/extended_state_save.h"
#include "platform/kernel/faults.h"

#include <gtest/gtest.h>

namespace {

using platform::kernel::ExtendedStateSavesOutstanding;

class ExtendedStateSaveTest : public testing::Test {
protected:
    void TearDown() override { platform::kernel::DisarmAllFaults(); }
};

TEST_F(ExtendedStateSaveTest, AllowsAvx2OnlyWhileItsSaveLives) {
    if (!Avx2Available())
        GTEST_SKIP() << "the processor has no AVX2";
    KIRQL irql;
    KeRaiseIrql(DISPATCH_LEVEL, &irql); // as the completion DPC runs it
    {
        const ExtendedStateSave save(true);
        EXPECT_TRUE(save.Forms().Avx2());
        EXPECT_EQ(ExtendedStateSavesOutstanding(), 1u);
    }
    EXPECT_EQ(ExtendedStateSavesOutstanding(), 0u);
    KeLowerIrql(irql);
    EXPECT_FALSE(KernelForms::Baseline().Avx2());
}

// Every way to the baseline: not asked for, a processor without AVX2, a save that fails. None
// leaves a save to restore; a failed save fails that cycle only.
TEST_F(ExtendedStateSaveTest, FallsBackToTheBaselineWithNothingToRestore) {
    {
        const ExtendedStateSave save(false);
        EXPECT_FALSE(save.Forms().Avx2());
        EXPECT_EQ(ExtendedStateSavesOutstanding(), 0u);
    }
    platform::kernel::SetAvx2Offered(false);
    EXPECT_FALSE(Avx2Available());
    {
        const ExtendedStateSave save(Avx2Available());
        EXPECT_FALSE(save.Forms().Avx2());
        EXPECT_EQ(ExtendedStateSavesOutstanding(), 0u);
    }
    platform::kernel::SetAvx2Offered(true);
    if (!Avx2Available())
        return; // the host processor has none: the rest needs it
    platform::kernel::FailExtendedStateSaves(1);
    {
        const ExtendedStateSave save(true);
        EXPECT_FALSE(save.Forms().Avx2());
        EXPECT_EQ(ExtendedStateSavesOutstanding(), 0u);
    }
    {
        const ExtendedStateSave save(true);
        EXPECT_TRUE(save.Forms().Avx2());
    }
    EXPECT_EQ(ExtendedStateSavesOutstanding(), 0u);
}

} // namespace
