// The performance counter: scheduler time in 100 ns units, so its frequency is 10 MHz.
#pragma once

#include "platform/win32/minwindef.h"

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
