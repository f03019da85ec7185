#include "driver/dsp/level_meter.h"

#include "driver/dsp/fixed_point.h"
#include "driver/dsp/mix_kernels.h"

namespace {

LONG Sat(LONGLONG v) {
    return Saturate32(v);
}

// About a sixteenth (shift 4) or a sixty-fourth (shift 6) of a difference.
LONG Fraction(LONG difference, int shift) {
    return static_cast<LONG>(((static_cast<LONGLONG>(difference) * 32704) >> 15) >> shift);
}

} // namespace

LONG LevelMeter::WindowRms(LONGLONG energy) {
    const LONGLONG mean = energy / kWindow;
    // sqrt(mean) x 2^7.5 as 2^16 x sqrt(x / 2) with x = mean >> 16, or 2^13 x sqrt(x / 2)
    // with x = mean >> 10 for small means (more bits kept).
    const bool large = mean >= (1LL << 40);
    const ULONG x = static_cast<ULONG>(large ? mean >> 16 : mean >> 10); // below 2^31
    if (x == 0)
        return 0;
    // Normalise by the least even shift that brings the leading one to bit 29 or 30, so that
    // the top 16 bits of x form a Q15 mantissa.
    const ULONG top = 31 - static_cast<ULONG>(__builtin_clz(x));
    const ULONG shift = top < 29 ? (30 - top) & ~1u : 0;
    const ULONG normal = x << shift;
    const LONGLONG root = SqrtQ15(static_cast<LONG>(normal >> 16));
    return static_cast<LONG>((root << (large ? 16 : 13)) >> (shift / 2));
}

void LevelMeter::Evaluate(LONGLONG energy) {
    const LONG h = WindowRms(energy);
    const LONG d = Fraction(Sat(static_cast<LONGLONG>(b_) - a_), 4);
    LONG a = Sat(static_cast<LONGLONG>(a_) + d);
    if (a >= h)
        a = h;
    LONG b = Sat(static_cast<LONGLONG>(b_) - d);
    if (b <= h)
        b = h;
    LONG c = Sat(static_cast<LONGLONG>(c_) + Fraction(Sat(static_cast<LONGLONG>(h) - c_), 6));
    if (c > b)
        c = b;
    if (c < a)
        c = a;
    a_ = a;
    b_ = b;
    c_ = c;
}

SHORT LevelMeter::LevelOf(LONG c) {
    // From the base-2 logarithm in 1/512 units.
    const LONG l = Log2Q9(c);
    const LONG level = ((((l >> 1) - 7936) * 38532) >> 14) + 600;
    return static_cast<SHORT>(level < kFloor ? kFloor : level);
}

void LevelMeter::Feed(const LONG* samples, ULONG count, const KernelForms& forms) {
    const ULONG remaining = static_cast<ULONG>(remaining_);
    if (forms.Avx2() && count < remaining + static_cast<ULONG>(window_)) {
        // At most one window ends in the call (a millisecond's feed at the usual rates): the
        // energy before its end and after it in one pass.
        const ULONG split = count < remaining ? count : remaining;
        LONGLONG before;
        LONGLONG after;
        SumOfSquares24Split(samples, count, split, &before, &after, forms);
        energy_ += before;
        remaining_ = static_cast<SHORT>(remaining - split);
        if (remaining_ == 0) {
            Evaluate(energy_);
            energy_ = after;
            remaining_ = static_cast<SHORT>(window_ - (count - split));
        }
        return;
    }
    while (count > 0) {
        const ULONG k = count < static_cast<ULONG>(remaining_) ? count : remaining_;
        energy_ += SumOfSquares24(samples, k, forms);
        samples += k;
        count -= k;
        remaining_ = static_cast<SHORT>(remaining_ - k);
        if (remaining_ == 0) {
            remaining_ = window_;
            Evaluate(energy_);
            energy_ = 0;
        }
    }
}

void LevelMeter::Reset(UCHAR enable) {
    enable_ = enable;
    a_ = b_ = c_ = 0;
}
