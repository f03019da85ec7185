// The per-sample arithmetic of the mixer and the level meters over blocks of samples: the gain
// of a crosspoint or an output written or added with 32-bit saturation, and the energy of a
// meter's samples. Samples are 32-bit words with the audio in the top 24 bits.
//
// Each kernel has its plain per-sample form (namespace reference), which defines the result,
// and the form the driver runs: SSE2 integer instructions where the compiler targets them
// (baseline x86-64, needing nothing of the caller), with AVX2 pieces for whole blocks of eight
// where the caller's KernelForms allows them (inside a save of the extended processor state),
// the plain form elsewhere. All give the same words for every input. Integer only, no
// allocation, no failure.
#pragma once

#include "driver/dsp/kernel_forms.h"
#include "platform/kernel/wdm.h"

// The gain applied to one sample: (sample x gain) >> 31, saturated to 24 bits and shifted
// back to the internal format (a positive overflow gives 0x7FFFFFFF, a negative 0x80000000).
constexpr LONG ScaleSample(LONG sample, LONG gain) {
    const LONGLONG p = (static_cast<LONGLONG>(sample) * gain) >> 31;
    if (p > 0x7FFFFF)
        return 0x7FFFFFFF;
    if (p < -0x800000)
        return static_cast<LONG>(0x80000000);
    return static_cast<LONG>(static_cast<ULONG>(p) << 8);
}

// out[i] = ScaleSample(in[i], gain); `in` may be `out`.
void ScaleSamples(LONG* out, const LONG* in, LONG gain, ULONG count);
// out[i] = out[i] + ScaleSample(in[i], gain), saturated to 32 bits.
void AddScaledSamples(LONG* out, const LONG* in, LONG gain, ULONG count);
// out[i] = out[i] + ScaleSample(in[i], gain) without saturation: for a caller that knows no
// sum leaves 32 bits (MixMatrix bounds them with PeakBound).
void AddScaledSamplesWithin(LONG* out, const LONG* in, LONG gain, ULONG count);
// out[i] = the sum over the inputs l whose bit is set in `routes` of ScaleSample(in[l][i],
// gains[l]), wrapping at 32 bits: one pass for a whole output, for a caller that knows no sum
// leaves 32 bits (MixMatrix bounds them with PeakBound). The same words as ScaleSamples of the
// first input and AddScaledSamplesWithin of the others.
void SumScaledWithin(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                     ULONG count, const KernelForms& forms = KernelForms::Baseline());
// SumScaledWithin for a caller that knows every routed gain lies within 0..1.0 and their sum
// is `gainSum` (MixMatrix keeps both per output).
void SumScaledWithinUnit(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                         ULONG gainSum, ULONG count,
                         const KernelForms& forms = KernelForms::Baseline());
// A bound on |sample| of the block, a multiple of 2^16 of at most 2^31: (the largest of
// (s ^ (s >> 31)) >> 16, plus 1) << 16.
ULONG PeakBound(const LONG* samples, ULONG count,
                const KernelForms& forms = KernelForms::Baseline());
// The sum of the squares of the 24-bit values (sample >> 8).
LONGLONG SumOfSquares24(const LONG* samples, ULONG count,
                        const KernelForms& forms = KernelForms::Baseline());
// SumOfSquares24 of the samples before `split` (at most `count`) into *before and of the rest
// into *after, in one pass where the forms allow.
void SumOfSquares24Split(const LONG* samples, ULONG count, ULONG split, LONGLONG* before,
                         LONGLONG* after, const KernelForms& forms = KernelForms::Baseline());

#ifdef __SSE2__
// The pieces of the AVX2 forms (call only where KernelForms::Avx2 allows): each does the whole
// blocks of eight samples from the start and returns how many samples it did; the caller does the
// rest.
namespace avx2 {
// SumScaledWithin for gains of 0 to 1.0, whose offsets add up to `offset` (the sum of g << 8).
QX_AVX2 ULONG SumScaledBlocks(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                              ULONG count, ULONG offset);
// SumOfSquares24 of the blocks, into *sum.
QX_AVX2 ULONG SumOfSquares24Blocks(const LONG* samples, ULONG count, LONGLONG* sum);
// SumOfSquares24Split of all `count` samples (the last block's lanes beyond them masked off).
QX_AVX2 void SumOfSquares24Split(const LONG* samples, ULONG count, ULONG split, LONGLONG* before,
                                 LONGLONG* after);
// The largest (s ^ (s >> 31)) >> 16 of the blocks, into *high (0 for none).
QX_AVX2 ULONG PeakBlocks(const LONG* samples, ULONG count, ULONG* high);
} // namespace avx2
#endif

namespace reference {
void ScaleSamples(LONG* out, const LONG* in, LONG gain, ULONG count);
void AddScaledSamples(LONG* out, const LONG* in, LONG gain, ULONG count);
void AddScaledSamplesWithin(LONG* out, const LONG* in, LONG gain, ULONG count);
void SumScaledWithin(LONG* out, const LONG* const* in, const LONG* gains, ULONGLONG routes,
                     ULONG count);
ULONG PeakBound(const LONG* samples, ULONG count);
LONGLONG SumOfSquares24(const LONG* samples, ULONG count);
} // namespace reference
