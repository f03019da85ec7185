// The resampling kernels in plain scalar code: one 64-bit product per tap. The reference for
// the SSE2 forms, and the form that runs where SSE2 is not available.
#include "driver/dsp/fir_kernel_forms.h"
#include "driver/dsp/stage_tables.h"

namespace fir::scalar {

namespace {

// One row of the fractional-delay bank applied to both channels, rounded.
void FinalRow(const LONG* row, const LONG* newest, LONGLONG* left, LONGLONG* right) {
    LONGLONG l = 0;
    LONGLONG r = 0;
    for (ULONG k = 0; k < kFinalTaps; ++k) {
        l += static_cast<LONGLONG>(newest[-2 * static_cast<LONG>(k)]) * row[k];
        r += static_cast<LONGLONG>(newest[1 - 2 * static_cast<LONG>(k)]) * row[k];
    }
    *left = RoundQ31(l);
    *right = RoundQ31(r);
}

} // namespace

ULONG Rational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    const ULONG l = stage.interpolation;
    ULONG d = stage.phase;
    ULONG produced = 0;
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        for (; d < l; d += stage.decimation) {
            const LONG* h = stage.table + d;
            LONGLONG left = 0;
            LONGLONG right = 0;
            for (ULONG k = 0; k < stage.taps; ++k) {
                const LONG* x = newest - 2 * static_cast<LONG>(k);
                left += static_cast<LONGLONG>(x[0]) * h[k * l];
                right += static_cast<LONGLONG>(x[1]) * h[k * l];
            }
            out[2 * produced] = ApplyGain(left, stage.gain);
            out[2 * produced + 1] = ApplyGain(right, stage.gain);
            ++produced;
        }
        d -= l;
    }
    stage.phase = d;
    return produced;
}

ULONG Symmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
    const LONG* h = stage.table;
    const ULONG taps = stage.taps;
    const ULONG half = taps / 2;
    ULONG d = stage.phase;
    ULONG produced = 0;
    for (ULONG i = 0; i < frames; ++i) {
        for (; d < 1; d += stage.decimation) {
            // The newest frame meets h[0], the oldest h[T-1]: walk in from both ends.
            const LONG* newest = first + 2 * i;
            const LONG* oldest = newest - 2 * static_cast<LONG>(taps - 1);
            LONGLONG left = 0;
            LONGLONG right = 0;
            for (ULONG k = 0; k < half; ++k) {
                const LONG* a = newest - 2 * static_cast<LONG>(k);
                const LONG* b = oldest + 2 * static_cast<LONG>(k);
                left += (static_cast<LONGLONG>(a[0]) + b[0]) * h[k];
                right += (static_cast<LONGLONG>(a[1]) + b[1]) * h[k];
            }
            if (taps % 2 != 0) {
                const LONG* middle = newest - 2 * static_cast<LONG>(half);
                left += static_cast<LONGLONG>(middle[0]) * h[half];
                right += static_cast<LONGLONG>(middle[1]) * h[half];
            }
            out[2 * produced] = ApplyGain(left, stage.gain);
            out[2 * produced + 1] = ApplyGain(right, stage.gain);
            ++produced;
        }
        d -= 1;
    }
    stage.phase = d;
    return produced;
}

ULONG Interpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                   LONG* out) {
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        LONGLONG acc[2][2] = {};
        for (ULONG k = 0; k < taps; ++k) {
            const LONG* x = newest - 2 * static_cast<LONG>(k);
            for (ULONG phase = 0; phase < 2; ++phase) {
                acc[phase][0] += static_cast<LONGLONG>(x[0]) * table[2 * k + phase];
                acc[phase][1] += static_cast<LONGLONG>(x[1]) * table[2 * k + phase];
            }
        }
        for (ULONG phase = 0; phase < 2; ++phase)
            for (ULONG side = 0; side < 2; ++side)
                out[4 * i + 2 * phase + side] = Saturate32((acc[phase][side] >> 30) * sign);
    }
    return 2 * frames;
}

ULONG Final(FinalStage& stage, const LONG* first, ULONG frames, LONG* out) {
    ULONG produced = 0;
    LONGLONG n = stage.position;
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        for (; n < kUnitPosition; n += kUnitPosition + stage.offset) {
            const ULONG p = static_cast<ULONG>(n >> 22);
            const LONGLONG f = (n >> 7) & 0x7FFF;
            LONGLONG a[2];
            LONGLONG b[2];
            FinalRow(kTableFinal[p], newest, &a[0], &a[1]);
            if (f != 0) {
                FinalRow(kTableFinal[p + 1], newest, &b[0], &b[1]);
            } else {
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

} // namespace fir::scalar
