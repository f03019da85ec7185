// The two forms of each resampling kernel behind fir_kernels.h: the plain scalar form (the
// reference, and what runs where SSE2 is not available) and the SSE2 form that the driver
// runs on x86-64. Both give the same samples exactly; the tests hold them to that.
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

namespace scalar {
ULONG Rational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out);
ULONG Symmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out);
ULONG Interpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                   LONG* out);
ULONG Final(FinalStage& stage, const LONG* first, ULONG frames, LONG* out);
} // namespace scalar

#ifdef __SSE2__
namespace sse2 {
ULONG Rational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out);
ULONG Symmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out);
ULONG Interpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                   LONG* out);
ULONG Final(FinalStage& stage, const LONG* first, ULONG frames, LONG* out);
} // namespace sse2
namespace fast = sse2;
#else
namespace fast = scalar;
#endif

} // namespace fir
