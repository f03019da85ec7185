// The upmixer's reverb network (SurroundExpander::Reverb), one run of samples at a time: the
// plain per-sample form, and the AVX2 form for blocks of eight (call it only where
// KernelForms::Avx2 allows). Both give the same words.
#pragma once

#include "driver/dsp/fixed_point.h"
#include "driver/dsp/kernel_forms.h"
#include "platform/kernel/wdm.h"

// The four delay lines of one side at the run's first sample: each sample reads a line's output
// and writes its input at the same place.
struct ReverbLines {
    LONG* line2640;
    LONG* line3080;
    LONG* line3960;
    LONG* line4840;
};

// Sample j of the run: input x[j], output y[j].
inline void ReverbSample(const ReverbLines& lines, const LONG* x, LONG* y, ULONG j) {
    // Each line's output is what went in its length ago. The network's feedback gain is below
    // 0.67, so the lines stay within a few times the input; products and sums are formed in 64
    // bits.
    const LONGLONG t1 = lines.line3080[j];
    const LONGLONG t2 = lines.line3960[j];
    const LONGLONG t3 = lines.line4840[j];
    const LONGLONG t4 = lines.line2640[j];
    const LONGLONG in = x[j];
    const LONGLONG all = t1 + t2 + t3 + t4;
    lines.line2640[j] = Saturate32(Q15(all >> 1, 21649) + Q15(in, 32767));
    lines.line3080[j] = Saturate32(Q15(in, 22937) + Q15((t2 + t4 - t3 - t1) >> 1, 20204));
    lines.line3960[j] = Saturate32((in >> 1) + Q15((t1 + t4 - t3 - t2) >> 1, 17596));
    lines.line4840[j] = Saturate32(Q15(in, 9830) + Q15((t3 + t4 - t2 - t1) >> 1, 15325));
    y[j] = Saturate32(Q15(all, 24222));
}

#ifdef __SSE2__
// The network over whole blocks of eight samples from the start of a run of `count` samples
// (input x, output y), as ReverbSample gives them; stops before the first block whose lines or
// input leave 28 bits. Returns how many samples it ran; the caller runs the rest.
QX_AVX2 ULONG ReverbBlocksAvx2(const ReverbLines& lines, const LONG* x, LONG* y, ULONG count);
#endif
