// Runs of channel pairs in KS frames of two 32-bit samples (the stereo 32-bit format, the
// most common): stored and added four frames a step in SSE2, the rest one by one. Each
// gives exactly the samples of the plain per-sample form.
#pragma once

#include "platform/kernel/wdm.h"

namespace pair_runs {

// Frame i, at `at` + 8 i (any alignment), becomes {first[i], second[i]}, each low byte first.
void StoreFrames32(UCHAR* at, const LONG* first, const LONG* second, ULONG count);
// first[i] and second[i] take frame i's first and second sample with the 24-bit saturating
// sum.
void AddFrames32(const UCHAR* at, LONG* first, LONG* second, ULONG count);

} // namespace pair_runs
