// The resampling kernels in plain scalar code: one 64-bit product per tap. The reference for
// the SSE2 forms, and the form that runs where SSE2 is not available.
#include "driver/dsp/fir_kernel_forms.h"
#include "driver/dsp/stage_tables.h"

namespace fir::scalar {

namespace {

// One row of the fractional-delay bank applied to both channels, rounded.
void FinalRow(const LONG* row, const LONG* newest, LONGLONG* left, LONGLONG* right) {
    // 64-bit sums, rounded once after the last tap, so no tap adds a rounding error of its own.
    LONGLONG l = 0;
    LONGLONG r = 0;
    for (ULONG k = 0; k < kFinalTaps; ++k) {
        // Going back a frame is two words: k = 3 reads words -6 and -5. The cast matters, since an
        // unsigned index would wrap to a huge forward offset.
        l += static_cast<LONGLONG>(newest[-2 * static_cast<LONG>(k)]) * row[k];
        r += static_cast<LONGLONG>(newest[1 - 2 * static_cast<LONG>(k)]) * row[k];
    }
    *left = RoundQ31(l);
    *right = RoundQ31(r);
}

} // namespace

// The SSE2 forms slide their window sums in this place. The scalar forms sum each output afresh,
// so they neither need nor update `stage.carried`; a caller that falls back to them must keep it
// itself.
void NoFrameStep(ULONG, const LONG*) {}

ULONG Rational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    const ULONG l = stage.interpolation;
    return StepPhases(stage, first, frames, out, NoFrameStep,
                      [&](const LONG* newest, ULONG d, LONGLONG* left, LONGLONG* right) {
                          // Phase d starts at coefficient d and steps by L: with L = 3, phase 1
                          // takes table[1], table[4], table[7].
                          const LONG* h = stage.table + d;
                          *left = 0;
                          *right = 0;
                          for (ULONG k = 0; k < stage.taps; ++k) {
                              const LONG* x = newest - 2 * static_cast<LONG>(k);
                              *left += static_cast<LONGLONG>(x[0]) * h[k * l];
                              *right += static_cast<LONGLONG>(x[1]) * h[k * l];
                          }
                      });
}

ULONG Symmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    const LONG* h = stage.table;
    const ULONG taps = stage.taps;
    // With 5 taps, half is 2: frames 0 and 4 back share h[0], 1 and 3 share h[1], and frame 2 is
    // left for h[2]. Coefficients past the middle are not read, so an asymmetric table would give
    // wrong sums.
    const ULONG half = taps / 2;
    return StepPhases(stage, first, frames, out, NoFrameStep,
                      [&](const LONG* newest, ULONG, LONGLONG* left, LONGLONG* right) {
                          // The newest frame meets h[0], the oldest h[T-1]: walk in from both ends.
                          const LONG* oldest = newest - 2 * static_cast<LONG>(taps - 1);
                          *left = 0;
                          *right = 0;
                          // The two words are added in 64 bits, so full-range input cannot
                          // overflow. That is why the SSE2 folded form, which adds in 32 bits,
                          // comes here when frames exceed 31 bits.
                          for (ULONG k = 0; k < half; ++k) {
                              const LONG* a = newest - 2 * static_cast<LONG>(k);
                              const LONG* b = oldest + 2 * static_cast<LONG>(k);
                              *left += (static_cast<LONGLONG>(a[0]) + b[0]) * h[k];
                              *right += (static_cast<LONGLONG>(a[1]) + b[1]) * h[k];
                          }
                          // An odd middle frame has no partner; inside the loop it would be
                          // counted twice.
                          if (taps % 2 != 0) {
                              const LONG* middle = newest - 2 * static_cast<LONG>(half);
                              *left += static_cast<LONGLONG>(middle[0]) * h[half];
                              *right += static_cast<LONGLONG>(middle[1]) * h[half];
                          }
                      });
}

ULONG SymmetricShifted(PolyphaseStage& stage, const LONG* first, const LONG*, ULONG frames,
                       LONG* out) {
    // The shifted copy only saves the vector forms a biasing step; signed 64-bit products have no
    // use for it.
    return Symmetric(stage, first, frames, out);
}

ULONG Interpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                   LONG* out) {
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        // Indexed by phase, then channel; cleared for every input frame.
        LONGLONG acc[2][2] = {};
        for (ULONG k = 0; k < taps; ++k) {
            const LONG* x = newest - 2 * static_cast<LONG>(k);
            for (ULONG phase = 0; phase < 2; ++phase) {
                acc[phase][0] += static_cast<LONGLONG>(x[0]) * table[2 * k + phase];
                acc[phase][1] += static_cast<LONGLONG>(x[1]) * table[2 * k + phase];
            }
        }
        // Output order is phase 0 left, right, then phase 1 left, right: frame 1, phase 1, left
        // goes to out[6]. The shift rounds down before the sign is applied, so a sum of -1 with
        // sign -1 gives 1, where negating first would give 0. Saturating last catches -2^31 turned
        // into +2^31.
        for (ULONG phase = 0; phase < 2; ++phase)
            for (ULONG side = 0; side < 2; ++side)
                out[4 * i + 2 * phase + side] = Saturate32((acc[phase][side] >> 30) * sign);
    }
    return 2 * frames;
}

ULONG Final(FinalStage& stage, const LONG* first, ULONG frames, LONG* out) {
    return StepFinal(stage, first, frames, out, NoFrameStep,
                     [](const LONG* newest, ULONG p, bool blended, LONGLONG* a, LONGLONG* b) {
                         FinalRow(kTableFinal[p], newest, &a[0], &a[1]);
                         // `b` is written only when blended, and each row is rounded on its own
                         // before the two are combined.
                         if (blended)
                             FinalRow(kTableFinal[p + 1], newest, &b[0], &b[1]);
                     });
}

// The scalar kernels read the prototype and the bank as they are: the layouts are plain.
void LayOutPhases(const LONG* table, ULONG interpolation, ULONG taps, LONG* phases,
                  ULONGLONG* terms) {
    // With L = 2 and T = 3, phase 1 fills phases[3..5] from table[1], table[3], table[5]. The
    // terms are zero because the coefficients stay unbiased and their sums need no correction.
    for (ULONG d = 0; d < interpolation; ++d) {
        for (ULONG k = 0; k < taps; ++k)
            phases[d * taps + k] = table[d + k * interpolation];
        terms[d] = 0;
    }
}

void LayOutFinalRows(LONG* pairs, ULONGLONG* terms) {
    // k runs over two rows: the quotient picks row p or p + 1, the remainder the tap. The last
    // pair reads row kFinalPhases, so the bank has one row more than there are pairs.
    for (ULONG p = 0; p < kFinalPhases; ++p)
        for (ULONG k = 0; k < 2 * kFinalTaps; ++k)
            pairs[p * 2 * kFinalTaps + k] = kTableFinal[p + k / kFinalTaps][k % kFinalTaps];
    // One term per row, not per pair, hence the inclusive bound.
    for (ULONG p = 0; p <= kFinalPhases; ++p)
        terms[p] = 0;
}

} // namespace fir::scalar
