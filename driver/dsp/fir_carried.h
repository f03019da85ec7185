// What the fast resampling kernels carry from call to call about a stage's newest frames
// (PolyphaseStage::Carried): the sums of each channel over its window, and how many of its
// newest frames lie within 31 bits (so that two of them add in 32 bits). The SSE2 and the AVX2
// forms keep it alike, so that either may run a stage's next call.
#pragma once

#include "driver/dsp/fir_kernels.h"

namespace fir::carried {

// Over the frames from `oldest` on: the sum of each channel over the first `summed` of them
// (as 16-bit halves in 32-bit lanes, exact for up to 2^15 frames of any words), and whether
// every word of all `frames` frames lies within -2^30..2^30-1, so that the sum of any two fits
// in 32 bits (bits 31 and 30 agree).
bool ScanFrames(const LONG* oldest, ULONG frames, ULONG summed, LONGLONG sums[2]);

// The sums of the `taps` frames up to `newest`.
void SumWindow(const LONG* newest, ULONG taps, LONGLONG window[2]);

// The sums of the window of the call's first frame: the carried sums of the T - 1 frames
// before it (read from the history, with their range, when nothing is carried, another kernel
// kept it, or the sums are wanted and were left behind) and the first frame's. Without `sums`
// the window is valid only when the carried sums are (`summed`). Returns how many of the
// frames before the first are known to lie within 31 bits.
ULONG OpenWindow(PolyphaseStage& stage, bool folding, const LONG* first, LONGLONG window[2],
                 bool sums = true);

// What is carried to the next call: the sums of the last window less its oldest frame.
void CloseWindow(PolyphaseStage& stage, const LONG* last, const LONGLONG window[2]);

// The sums are left behind (a form that needs none): the next call that wants them reads
// them from the history.
inline void LeaveWindow(PolyphaseStage& stage) {
    stage.carried.summed = false;
}

// Whether all the call's `frames` frames lie within 31 bits; and in `narrow`, how many of the
// newest frames do after the call (at most `most`), given how many did before it.
bool NewFramesNarrow(const LONG* first, ULONG frames, ULONG most, ULONG* narrow);

// The window moved on to `newest`: its frame comes in, the one `taps` frames before leaves.
inline void Slide(LONGLONG window[2], const LONG* newest, ULONG taps) {
    const LONG* leaving = newest - 2 * taps;
    window[0] += static_cast<LONGLONG>(newest[0]) - leaving[0];
    window[1] += static_cast<LONGLONG>(newest[1]) - leaving[1];
}

// The frame step that keeps `window` the sums of the `taps` frames up to each newest frame
// (given those up to the first).
inline auto SlidingWindow(LONGLONG* window, ULONG taps) {
    return [window, taps](ULONG i, const LONG* newest) {
        if (i > 0)
            Slide(window, newest, taps);
    };
}

// The start of a call of a folded kernel (FirSymmetric): the sums of the window of its first
// frame in `window` (with `sums`; without, the window sums are left behind), and true when
// every frame of the call's windows lies within 31 bits, so that the fast form may add two
// frames in 32 bits. Otherwise (and for a call without frames or taps) the scalar form has run
// the call, its output count is in `produced`, what is carried is closed, and the result is
// false. The folded kernels also carry 2^31 times the sum of the biased coefficients of their
// terms (from the first call that folds).
bool OpenFoldedCall(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out,
                    LONGLONG window[2], ULONG* produced, bool sums = true);

} // namespace fir::carried
