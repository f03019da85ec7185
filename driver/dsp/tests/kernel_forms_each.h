// The forms a DSP test checks the driver's samples in: the baseline, and the AVX2 forms inside
// a live save of the extended processor state where the processor has them.
#pragma once

#include <gtest/gtest.h>

#include "driver/dsp/extended_state_save.h"

namespace dsp_test {

// check(forms, name) for each form this processor runs.
template <typename Check>
void ForEachKernelForms(Check check) {
    check(KernelForms::Baseline(), "SSE2");
    if (Avx2Available()) {
        const ExtendedStateSave save(true);
        EXPECT_TRUE(save.Forms().Avx2());
        check(save.Forms(), "AVX2");
    }
}

} // namespace dsp_test
