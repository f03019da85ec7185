// Time as the kernel reports it, all read from the scheduler's clock: the system time is
// the machine's fixed epoch (100 ns units since 1601) plus scheduler time; interrupt time,
// ticks and the performance counter count from the machine's start.
#pragma once

#include "platform/kernel/kernel_types.h"

// 100 ns per clock tick (15.625 ms).
#define KE_TIME_INCREMENT 156250
// Performance counter frequency: 10 MHz, so the counter is scheduler time.
#define KE_PERFORMANCE_FREQUENCY 10000000

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
VOID KeQueryTickCount(PLARGE_INTEGER TickCount);
ULONG KeQueryTimeIncrement();
ULONGLONG KeQueryInterruptTime();
LARGE_INTEGER KeQueryPerformanceCounter(PLARGE_INTEGER PerformanceFrequency);
