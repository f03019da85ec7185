/*
 * Routes each resampling call to one form of its kernel: AVX2 where the build has SSE2 and the
 * caller's `forms` allow it, else the one in `fir::fast`. No samples are computed here; the stage
 * goes by reference to the chosen kernel, which advances its phase or position. Symmetry is
 * settled ahead of the calls, by a flag that FoldIfSymmetric sets and FirRational only reads.
 */
#include "driver/dsp/fir_kernels.h"

#include "driver/dsp/fir_kernel_forms.h"

ULONG FirRational(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out,
                  const KernelForms& forms) {
    // Tested before the form is chosen, since FirSymmetric makes the AVX2 choice itself. The
    // coefficients are not compared again here, so a stage given another table needs
    // FoldIfSymmetric again.
    if (stage.folded)
        return FirSymmetric(stage, first, frames, out, forms);
#ifdef __SSE2__
    if (forms.Avx2())
        return fir::avx2::Rational(stage, first, frames, out);
#endif
    return fir::fast::Rational(stage, first, frames, out);
}

ULONG FirSymmetric(PolyphaseStage& stage, const LONG* first, ULONG frames, LONG* out,
                   const KernelForms& forms) {
#ifdef __SSE2__
    if (forms.Avx2())
        return fir::avx2::Symmetric(stage, first, frames, out);
#endif
    return fir::fast::Symmetric(stage, first, frames, out);
}

ULONG FirSymmetricShifted(PolyphaseStage& stage, const LONG* first, const LONG* shifted,
                          ULONG frames, LONG* out, const KernelForms& forms) {
#ifdef __SSE2__
    if (forms.Avx2())
        return fir::avx2::SymmetricShifted(stage, first, shifted, frames, out);
#endif
    return fir::fast::SymmetricShifted(stage, first, shifted, frames, out);
}

ULONG FirInterpolate2(const LONG* table, ULONG taps, LONG sign, const LONG* first, ULONG frames,
                      LONG* out, const KernelForms& forms) {
#ifdef __SSE2__
    if (forms.Avx2())
        return fir::avx2::Interpolate2(table, taps, sign, first, frames, out);
#endif
    return fir::fast::Interpolate2(table, taps, sign, first, frames, out);
}

ULONG FirFinal(FinalStage& stage, const LONG* first, ULONG frames, LONG* out,
               const KernelForms& forms) {
#ifdef __SSE2__
    if (forms.Avx2())
        return fir::avx2::Final(stage, first, frames, out);
#endif
    return fir::fast::Final(stage, first, frames, out);
}

bool IsSymmetric(const LONG* table, ULONG taps) {
    // Each pair is compared once: 5 taps compare 0 with 4 and 1 with 3, and the middle one is
    // free. With 0 or 1 taps nothing is compared and the answer is true.
    for (ULONG k = 0; k < taps / 2; ++k)
        if (table[k] != table[taps - 1 - k])
            return false;
    return true;
}

void FoldIfSymmetric(PolyphaseStage& stage) {
    // The null test must come first, as IsSymmetric reads the table. L must be 1 because the
    // folded kernels read the taps as neighbours.
    stage.folded =
        stage.table != nullptr && stage.interpolation == 1 && IsSymmetric(stage.table, stage.taps);
}

void LayOutPhases(const LONG* table, ULONG interpolation, ULONG taps, LONG* phases,
                  ULONGLONG* terms) {
    // Taken from the same namespace as the kernels that read it: order, bias and terms must match
    // their reader.
    fir::fast::LayOutPhases(table, interpolation, taps, phases, terms);
}

void LayOutFinalRows(LONG* pairs, ULONGLONG* terms) {
    fir::fast::LayOutFinalRows(pairs, terms);
}

bool LayOutPhasesWide(PolyphaseStage& stage, LONG* wide) {
#ifdef __SSE2__
    return fir::avx2::LayOutPhases(stage, wide);
#else
    (void)stage, (void)wide; // no AVX2 forms to read them
    return false;
#endif
}

void LayOutFinalRowsWide(LONG* pairs) {
#ifdef __SSE2__
    fir::avx2::LayOutFinalRows(pairs);
#else
    (void)pairs;
#endif
}
