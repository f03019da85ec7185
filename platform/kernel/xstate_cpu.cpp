// Compiled for the baseline processor: the instructions beyond it run only in the functions
// marked with their target, and only after CPUID said the processor has them.
#include "platform/kernel/xstate_cpu.h"

#include <cpuid.h>
#include <immintrin.h>

namespace platform::kernel::xstate_cpu {
namespace {

constexpr unsigned kLeaf1EcxOsxsave = 1u << 27;
constexpr unsigned kLeaf1EcxAvx = 1u << 28;
constexpr unsigned kLeaf7EbxAvx2 = 1u << 5;
constexpr std::uint64_t kXcr0SseAvx = 0x6; // the OS saves the SSE and AVX state
constexpr unsigned kHeaderOffset = 512;
constexpr unsigned kHeaderBytes = 64;

__attribute__((target("xsave"))) std::uint64_t ReadXcr0() {
    return _xgetbv(0);
}

HostFeatures Detect() {
    HostFeatures host;
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & kLeaf1EcxOsxsave) == 0)
        return host;
    host.xsave = true;
    const std::uint64_t xcr0 = ReadXcr0();
    host.avx = (xcr0 & kXcr0SseAvx) == kXcr0SseAvx && (ecx & kLeaf1EcxAvx) != 0;
    if (host.avx) {
        host.enabled |= 1u << 2;
        if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) != 0)
            host.avx2 = (ebx & kLeaf7EbxAvx2) != 0;
    }
    return host;
}

__attribute__((target("xsave"))) void XSave(void* area, std::uint64_t mask) {
    // XSAVE writes only the header's first word; the rest must be zero for XRSTOR.
    auto* header = static_cast<volatile std::uint64_t*>(area) + kHeaderOffset / 8;
    for (unsigned i = 0; i < kHeaderBytes / 8; ++i)
        header[i] = 0;
    _xsave64(area, mask);
}

__attribute__((target("xsave"))) void XRestore(const void* area, std::uint64_t mask) {
    _xrstor64(const_cast<void*>(area), mask);
}

} // namespace

const HostFeatures& Host() {
    static const HostFeatures host = Detect();
    return host;
}

void Save(void* area, std::uint64_t mask) {
    if (Host().xsave)
        XSave(area, mask);
    else if (mask != 0)
        _fxsave64(area);
}

void Restore(const void* area, std::uint64_t mask) {
    if (Host().xsave)
        XRestore(area, mask);
    else if (mask != 0)
        _fxrstor64(const_cast<void*>(area));
}

} // namespace platform::kernel::xstate_cpu
