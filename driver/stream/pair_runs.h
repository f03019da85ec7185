// Runs of channel pairs in KS frames of two 32-bit samples (the stereo 32-bit format, the
// most common): stored and added four frames a step in SSE2 (added eight a step in AVX2 where
// the kernel forms allow it), the rest one by one. Each
// gives exactly the samples of the plain per-sample form.
#pragma once

#include "driver/dsp/kernel_forms.h"
#include "platform/kernel/wdm.h"

namespace pair_runs {

// Frame i, at `at` + 8 i (any alignment), becomes {first[i], second[i]}, each low byte first.
void StoreFrames32(UCHAR* at, const LONG* first, const LONG* second, ULONG count);
// first[i] and second[i] take frame i's first and second sample with the 24-bit saturating
// sum.
void AddFrames32(const UCHAR* at, LONG* first, LONG* second, ULONG count);

namespace avx2 {
// The same eight frames a step (pair_runs_avx2.cpp).
QX_AVX2 void AddFrames32(const UCHAR* at, LONG* first, LONG* second, ULONG count);
} // namespace avx2

// The form `forms` allows.
inline void AddFrames32(const UCHAR* at, LONG* first, LONG* second, ULONG count,
                        const KernelForms& forms) {
    if (forms.Avx2())
        avx2::AddFrames32(at, first, second, count);
    else
        AddFrames32(at, first, second, count);
}

} // namespace pair_runs
