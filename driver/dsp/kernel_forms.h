// Which forms of the DSP kernels a call may run. The SSE2 forms run on every x86-64 processor
// and need nothing of the caller. The AVX2 forms use the processor's AVX registers, which
// kernel-mode code may touch only between a save and a restore of the extended processor state;
// so a KernelForms that allows them exists only inside the owner of such a save
// (ExtendedStateSave), for as long as the save lives, and is passed down by reference from
// there. Every other caller runs the baseline. Both forms give the same samples exactly.
#pragma once

class KernelForms {
public:
    KernelForms(const KernelForms&) = delete;
    KernelForms& operator=(const KernelForms&) = delete;

    // SSE2 only: what any caller may run.
    static const KernelForms& Baseline();
    bool Avx2() const { return avx2_; }

private:
    friend class ExtendedStateSave; // the one place that may allow AVX2
    constexpr explicit KernelForms(bool avx2) : avx2_(avx2) {}

    bool avx2_;
};

inline const KernelForms& KernelForms::Baseline() {
    static constexpr KernelForms kBaseline(false);
    return kBaseline;
}

// Marks a function as AVX2 code (x86-64 only): it may run only where KernelForms::Avx2 allows.
// Declarations and the definition carry it alike. Files are never compiled for AVX2 as a whole,
// so that no shared inline function is emitted as AVX2 code.
#define QX_AVX2 __attribute__((target("avx2")))
