// The cost of the kernel stand-in's per-call checks at DISPATCH_LEVEL, the level of the
// driver's audio path: the residency check of an Rtl copy and of a spin lock, with the
// system's own buffers allocated in turns with paged blocks (the driver's pageable
// configuration beside its streaming buffers); and the extended state save around
// the AVX2 kernels.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/wdm.h"
#include "platform/sched/thread.h"

namespace {

using platform::kernel::Kernel;
using platform::sched::ClockMode;
using platform::sched::Scheduler;

constexpr ULONG kTag = 0x68636E42; // "Bnch"
constexpr SIZE_T kBufferBytes = 256;

// `count` nonpaged buffers, each allocated right after a paged block of the same size (as the
// driver's configuration and its streaming buffers come in turns).
struct ScatteredBuffers {
    explicit ScatteredBuffers(int count) {
        for (int i = 0; i < count; ++i) {
            paged.push_back(ExAllocatePoolWithTag(PagedPool, kBufferBytes, kTag));
            buffers.push_back(
                static_cast<UCHAR*>(ExAllocatePoolWithTag(NonPagedPoolNx, kBufferBytes, kTag)));
        }
    }
    ~ScatteredBuffers() {
        for (void* block : paged)
            ExFreePoolWithTag(block, kTag);
        for (UCHAR* buffer : buffers)
            ExFreePoolWithTag(buffer, kTag);
    }
    std::vector<void*> paged;
    std::vector<UCHAR*> buffers;
};

// One RtlCopyMemory of 64 bytes at DISPATCH_LEVEL, going round the buffers in turn.
void BM_RtlCopyAtDispatchLevel(benchmark::State& state) {
    Scheduler scheduler(ClockMode::Virtual);
    Kernel kernel(scheduler);
    ScatteredBuffers scattered(static_cast<int>(state.range(0)));
    const std::size_t count = scattered.buffers.size();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    std::size_t next = 0;
    for (auto _ : state) {
        UCHAR* from = scattered.buffers[next];
        next = next + 1 == count ? 0 : next + 1;
        RtlCopyMemory(scattered.buffers[next], from, 64);
        benchmark::ClobberMemory();
    }
    KeLowerIrql(old);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RtlCopyAtDispatchLevel)->Arg(1)->Arg(8)->Arg(32);

// A spin lock taken and released from DPC level, the locks in turn.
void BM_SpinLockAtDpcLevel(benchmark::State& state) {
    Scheduler scheduler(ClockMode::Virtual);
    Kernel kernel(scheduler);
    ScatteredBuffers scattered(static_cast<int>(state.range(0)));
    for (UCHAR* buffer : scattered.buffers)
        KeInitializeSpinLock(reinterpret_cast<PKSPIN_LOCK>(buffer));
    const std::size_t count = scattered.buffers.size();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    std::size_t next = 0;
    for (auto _ : state) {
        auto* lock = reinterpret_cast<PKSPIN_LOCK>(scattered.buffers[next]);
        next = next + 1 == count ? 0 : next + 1;
        KeAcquireSpinLockAtDpcLevel(lock);
        KeReleaseSpinLockFromDpcLevel(lock);
    }
    KeLowerIrql(old);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpinLockAtDpcLevel)->Arg(1)->Arg(32);

// A save and restore of the AVX state at DISPATCH_LEVEL, as the audio path's DPC makes once
// per cycle when it runs its AVX2 kernels (the legacy state alone without AVX).
void BM_ExtendedStateSaveAtDpcLevel(benchmark::State& state) {
    const ULONG64 mask =
        RtlGetEnabledExtendedFeatures(XSTATE_MASK_AVX) != 0 ? XSTATE_MASK_AVX : XSTATE_MASK_LEGACY;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    for (auto _ : state) {
        XSTATE_SAVE save;
        if (KeSaveExtendedProcessorState(mask, &save) == STATUS_SUCCESS)
            KeRestoreExtendedProcessorState(&save);
        benchmark::ClobberMemory();
    }
    KeLowerIrql(old);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtendedStateSaveAtDpcLevel);

} // namespace
