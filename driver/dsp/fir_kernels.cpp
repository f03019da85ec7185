#include "driver/dsp/fir_kernels.h"

#include "driver/dsp/fixed_point.h"
#include "driver/dsp/stage_tables.h"

namespace {

constexpr LONGLONG kUnitPosition = 1LL << 30;

LONG ApplyGain(LONGLONG acc, LONG gain) {
    return Saturate32(((acc >> 30) * gain) >> 15);
}

// One row of the fractional-delay bank applied to both channels, rounded.
void FinalRow(const LONG* row, const LONG* newest, LONGLONG* left, LONGLONG* right) {
    LONGLONG l = 0;
    LONGLONG r = 0;
    for (ULONG k = 0; k < kFinalTaps; ++k) {
        l += static_cast<LONGLONG>(newest[-2 * static_cast<LONG>(k)]) * row[k];
        r += static_cast<LONGLONG>(newest[1 - 2 * static_cast<LONG>(k)]) * row[k];
    }
    *left = (l + (1LL << 30)) >> 31;
    *right = (r + (1LL << 30)) >> 31;
}

} // namespace

ULONG FirRational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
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

ULONG FirSymmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out) {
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

bool IsSymmetric(const LONG* table, ULONG taps) {
    for (ULONG k = 0; k < taps / 2; ++k)
        if (table[k] != table[taps - 1 - k])
            return false;
    return true;
}

ULONG FirInterpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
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

ULONG FirFinal(FinalStage& stage, const LONG* first, ULONG frames, LONG* out) {
    ULONG produced = 0;
    LONGLONG n = stage.position;
    for (ULONG i = 0; i < frames; ++i) {
        const LONG* newest = first + 2 * i;
        for (; n < kUnitPosition; n += kUnitPosition + stage.offset) {
            const ULONG p = static_cast<ULONG>(n >> 22);
            const LONGLONG f = (n >> 7) & 0x7FFF;
            LONGLONG a[2];
            FinalRow(kTableFinal[p], newest, &a[0], &a[1]);
            if (f != 0) {
                LONGLONG b[2];
                FinalRow(kTableFinal[p + 1], newest, &b[0], &b[1]);
                a[0] += (f * (b[0] - a[0])) >> 15;
                a[1] += (f * (b[1] - a[1])) >> 15;
            }
            out[2 * produced] = Saturate32(a[0]);
            out[2 * produced + 1] = Saturate32(a[1]);
            ++produced;
        }
        n -= kUnitPosition;
    }
    stage.position = n;
    return produced;
}
