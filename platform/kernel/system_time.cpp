#include "platform/kernel/system_time.h"

#include "platform/kernel/kernel.h"

using platform::kernel::CurrentScheduler;

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
    auto& scheduler = CurrentScheduler();
    CurrentTime->QuadPart = scheduler.SystemTimeEpoch() + scheduler.Now();
}

VOID KeQueryTickCount(PLARGE_INTEGER TickCount) {
    TickCount->QuadPart = CurrentScheduler().Now() / KE_TIME_INCREMENT;
}

ULONG KeQueryTimeIncrement() {
    return KE_TIME_INCREMENT;
}

ULONGLONG KeQueryInterruptTime() {
    return static_cast<ULONGLONG>(CurrentScheduler().Now());
}

LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency) {
    static_assert(KE_PERFORMANCE_FREQUENCY == platform::sched::kTicksPerSecond);
    if (PerformanceFrequency != nullptr)
        PerformanceFrequency->QuadPart = KE_PERFORMANCE_FREQUENCY;
    LARGE_INTEGER counter;
    counter.QuadPart = CurrentScheduler().Now();
    return counter;
}
