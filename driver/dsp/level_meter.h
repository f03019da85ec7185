// One level meter: RMS over windows of 64 samples, a three-state envelope that rises at once
// and falls with a time constant of about 16 windows, and a level in 0.01 dB calibrated so
// that a full-scale sine reads about 0.00 dB. Integer only.
#pragma once

#include "driver/dsp/kernel_forms.h"
#include "platform/kernel/wdm.h"

class LevelMeter {
public:
    static constexpr SHORT kFloor = -12000;
    static constexpr SHORT kWindow = 64;

    // Processes `count` samples of the internal format (audio in the top 24 bits), with the
    // kernels `forms` allows.
    void Feed(const LONG* samples, ULONG count, const KernelForms& forms = KernelForms::Baseline());
    // Enable value, level at the floor and the envelope cleared (the window carries on).
    void Reset(UCHAR enable);

    bool Enabled() const { return enable_ != 0; }
    UCHAR Enable() const { return enable_; }
    // The level in 0.01 dB. It follows the envelope's C alone (a reset puts both at their
    // floor), so it is formed here, when a client reads it, rather than at every feed.
    SHORT Level() const { return LevelOf(c_); }

private:
    // The RMS value of the window, scaled so that a full-scale sine gives 2^30.
    static LONG WindowRms(LONGLONG energy);
    // 2000 x log10(c / 2^31) + 600, at least the floor (the floor for c below 1).
    static SHORT LevelOf(LONG c);
    void Evaluate(LONGLONG energy);

    UCHAR enable_ = 0;
    SHORT window_ = kWindow;
    SHORT remaining_ = kWindow;
    LONGLONG energy_ = 0;
    LONG a_ = 0;
    LONG b_ = 0;
    LONG c_ = 0;
};
