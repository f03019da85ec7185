// The host processor's extended state: what it offers (CPUID, XGETBV) and the raw save and
// restore of chosen components into a 64-byte aligned area of the standard layout.
#pragma once

#include <cstdint>

namespace platform::kernel::xstate_cpu {

struct HostFeatures {
    bool xsave = false;          // XSAVE enabled by the OS (else FXSAVE for the legacy state)
    bool avx = false;            // AVX instructions, with the OS saving their state
    bool avx2 = false;           // AVX2 too
    std::uint64_t enabled = 0x3; // components the host saves: x87 and SSE at least
};

// Read once from the processor.
const HostFeatures& Host();

// Saves the components of `mask` (a subset of Host().enabled) into `area` (64-byte aligned,
// at least 832 bytes); restores them from an area saved so.
void Save(void* area, std::uint64_t mask);
void Restore(const void* area, std::uint64_t mask);

} // namespace platform::kernel::xstate_cpu
