// The forms of each resampling kernel behind fir_kernels.h: the plain scalar form (the
// reference, and what runs where SSE2 is not available), the SSE2 form that the driver runs on
// x86-64, and the AVX2 form of the hottest kernels, which runs only where the caller's
// KernelForms allows it (inside a save of the extended processor state). All give the same
// samples exactly; the tests hold them to that.
#pragma once

#include "driver/dsp/fir_kernels.h"
#include "driver/dsp/fixed_point.h"

namespace fir {

// A stage's Q30 sum to its output: (G x (sum >> 30)) >> 15, saturated to 32 bits.
inline LONG ApplyGain(LONGLONG acc, LONG gain) {
    return Saturate32(((acc >> 30) * gain) >> 15);
}

// A Q31 sum of the final stage's bank, rounded to the nearest value.
inline LONGLONG RoundQ31(LONGLONG acc) {
    return (acc + (1LL << 30)) >> 31;
}

// The final stage's output between the two rows' values, by the fraction f (Q15).
inline LONG Blend(LONGLONG a, LONGLONG b, LONGLONG f) {
    return Saturate32(a + ((f * (b - a)) >> 15));
}

inline constexpr LONGLONG kUnitPosition = 1LL << 30;

// The stepping of a polyphase stage, shared by both forms: for each input frame, `frame(i,
// newest)` first, then the outputs of the phases d < L stepping by M, each from the two sums
// `sums(newest, d, &left, &right)` gives, with the stage's gain. The phase carries over.
template <typename Frame, typename Sums>
ULONG StepPhases(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out, Frame frame,
                 Sums sums) {
    const ULONG l = stage.interpolation;
    ULONG d = stage.phase;
    ULONG produced = 0;
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        frame(i, newest);
        for (; d < l; d += stage.decimation) {
            LONGLONG left;
            LONGLONG right;
            sums(newest, d, &left, &right);
            out[2 * produced] = ApplyGain(left, stage.gain);
            out[2 * produced + 1] = ApplyGain(right, stage.gain);
            ++produced;
        }
        d -= l;
    }
    stage.phase = d;
    return produced;
}

// The stepping of the final stage, shared by both forms: for each input frame, `frame(i,
// newest)` first, then the outputs while the position lies within the frame; `rows(newest, p,
// blended, a, b)` gives both channels of row p rounded in a, and when `blended` those of row
// p + 1 in b. The position carries over.
template <typename Frame, typename Rows>
ULONG StepFinal(FinalStage& stage, const LONG* first, ULONG frames, LONG* out, Frame frame,
                Rows rows) {
    ULONG produced = 0;
    LONGLONG n = stage.position;
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        frame(i, newest);
        for (; n < kUnitPosition; n += kUnitPosition + stage.offset) {
            const ULONG p = static_cast<ULONG>(n >> 22);
            const LONGLONG f = (n >> 7) & 0x7FFF;
            LONGLONG a[2];
            LONGLONG b[2];
            rows(newest, p, f != 0, a, b);
            if (f == 0) {
                b[0] = a[0];
                b[1] = a[1];
            }
            out[2 * produced] = Blend(a[0], b[0], f);
            out[2 * produced + 1] = Blend(a[1], b[1], f);
            ++produced;
        }
        n -= kUnitPosition;
    }
    stage.position = n;
    return produced;
}

namespace scalar {
ULONG Rational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out);
ULONG Symmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out);
ULONG SymmetricShifted(PolyphaseStage& stage, const LONG* first, const LONG* shifted, ULONG frames,
                       LONG* out);
ULONG Interpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                   LONG* out);
ULONG Final(FinalStage& stage, const LONG* first, ULONG frames, LONG* out);
void LayOutPhases(const LONG* table, ULONG interpolation, ULONG taps, LONG* phases,
                  ULONGLONG* terms);
void LayOutFinalRows(LONG* pairs, ULONGLONG* terms);
} // namespace scalar

#ifdef __SSE2__
namespace sse2 {
ULONG Rational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out);
ULONG Symmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out);
ULONG SymmetricShifted(PolyphaseStage& stage, const LONG* first, const LONG* shifted, ULONG frames,
                       LONG* out);
ULONG Interpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                   LONG* out);
ULONG Final(FinalStage& stage, const LONG* first, ULONG frames, LONG* out);
void LayOutPhases(const LONG* table, ULONG interpolation, ULONG taps, LONG* phases,
                  ULONGLONG* terms);
void LayOutFinalRows(LONG* pairs, ULONGLONG* terms);
} // namespace sse2
// The AVX2 forms (compiled for AVX2 function by function: call only with KernelForms::Avx2).
// A stage without its phases laid out runs the SSE2 form; the final stage runs it without its
// bank laid out for AVX2 (wideRows).
namespace avx2 {
ULONG Rational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out);
ULONG Symmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out);
ULONG SymmetricShifted(PolyphaseStage& stage, const LONG* first, const LONG* shifted, ULONG frames,
                       LONG* out);
ULONG Interpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                   LONG* out);
ULONG Final(FinalStage& stage, const LONG* first, ULONG frames, LONG* out);
// Their own layouts (plain code): see LayOutPhasesWide and LayOutFinalRowsWide.
bool LayOutPhases(PolyphaseStage& stage, LONG* wide);
void LayOutFinalRows(LONG* pairs);
} // namespace avx2
namespace fast = sse2;
#else
namespace fast = scalar;
#endif

} // namespace fir
