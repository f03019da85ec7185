// The cost of the Win32 paths the programs use most: an uncontended critical section (every
// driver-interface call takes one), a wait on a handle that is already signalled, a wake-up
// round trip between two threads through events (the notification path), and a registry
// value read.
#include <benchmark/benchmark.h>

#include "platform/kernel/kernel.h"
#include "platform/sched/thread.h"
#include "platform/win32/windows.h"

namespace {

using platform::kernel::Kernel;
using platform::sched::ClockMode;
using platform::sched::Scheduler;

void BM_CriticalSectionEnterLeave(benchmark::State& state) {
    Scheduler scheduler(ClockMode::Virtual);
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    for (auto _ : state) {
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
    }
    DeleteCriticalSection(&section);
}
BENCHMARK(BM_CriticalSectionEnterLeave);

void BM_WaitOnSignalledEvent(benchmark::State& state) {
    Scheduler scheduler(ClockMode::Virtual);
    Kernel kernel(scheduler, {1});
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    for (auto _ : state)
        if (WaitForSingleObject(event, INFINITE) != WAIT_OBJECT_0)
            state.SkipWithError("the wait failed");
    CloseHandle(event);
}
BENCHMARK(BM_WaitOnSignalledEvent);

void BM_EventRoundTrip(benchmark::State& state) {
    Scheduler scheduler(ClockMode::Virtual);
    Kernel kernel(scheduler, {1});
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    bool stop = false;
    platform::sched::Thread echo(scheduler, "echo", [&] {
        for (;;) {
            WaitForSingleObject(ping, INFINITE);
            if (stop)
                return;
            SetEvent(pong);
        }
    });
    for (auto _ : state) {
        SetEvent(ping);
        WaitForSingleObject(pong, INFINITE);
    }
    stop = true;
    SetEvent(ping);
    echo.Join();
    CloseHandle(ping);
    CloseHandle(pong);
}
BENCHMARK(BM_EventRoundTrip);

void BM_RegistryDwordRead(benchmark::State& state) {
    Scheduler scheduler(ClockMode::Virtual);
    Kernel kernel(scheduler, {1});
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Quintara\\Bench", 0, nullptr,
                    REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    const DWORD rate = 48000;
    RegSetValueExW(key, u"CurrentSampleRate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&rate),
                   sizeof rate);
    for (auto _ : state) {
        DWORD value = 0, size = sizeof value;
        RegQueryValueExW(key, u"CurrentSampleRate", nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&value), &size);
        benchmark::DoNotOptimize(value);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_RegistryDwordRead);

} // namespace
