// The cost of virtual time: ten seconds of a 1 ms periodic timer DPC (the pace of the USB
// frame clock) must take well under a second of real time, and a wake-up between two
// threads must cost little more than a condition-variable signal.
#include <benchmark/benchmark.h>

#include "platform/kernel/kernel.h"
#include "platform/kernel/wdm.h"
#include "platform/sched/thread.h"

namespace {

using platform::kernel::Kernel;
using platform::sched::ClockMode;
using platform::sched::Scheduler;

VOID CountTick(KDPC*, PVOID context, PVOID, PVOID) {
    ++*static_cast<LONG*>(context);
}

void BM_TenSecondsOfOneMillisecondDpc(benchmark::State& state) {
    Scheduler scheduler(ClockMode::Virtual);
    Kernel kernel(scheduler);
    for (auto _ : state) {
        LONG ticks = 0;
        KTIMER timer;
        KDPC dpc;
        KeInitializeTimer(&timer);
        KeInitializeDpc(&dpc, CountTick, &ticks);
        LARGE_INTEGER due;
        due.QuadPart = -10'000; // 1 ms
        KeSetTimerEx(&timer, due, 1, &dpc);
        scheduler.RunFor(10'000);
        KeCancelTimer(&timer);
        KeFlushQueuedDpcs();
        if (ticks != 10'000)
            state.SkipWithError("the DPC did not run once per millisecond");
    }
    state.counters["dpcs/s"] = benchmark::Counter(
        10'000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TenSecondsOfOneMillisecondDpc)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EventPingPong(benchmark::State& state) {
    Scheduler scheduler(ClockMode::Virtual);
    Kernel kernel(scheduler);
    KEVENT ping, pong;
    KeInitializeEvent(&ping, SynchronizationEvent, FALSE);
    KeInitializeEvent(&pong, SynchronizationEvent, FALSE);
    bool stop = false;
    platform::sched::Thread echo(scheduler, "echo", [&] {
        for (;;) {
            KeWaitForSingleObject(&ping, Executive, KernelMode, FALSE, nullptr);
            if (stop)
                return;
            KeSetEvent(&pong, 0, FALSE);
        }
    });
    for (auto _ : state) {
        KeSetEvent(&ping, 0, FALSE);
        KeWaitForSingleObject(&pong, Executive, KernelMode, FALSE, nullptr);
    }
    stop = true;
    KeSetEvent(&ping, 0, FALSE);
    echo.Join();
}
BENCHMARK(BM_EventPingPong);

} // namespace
