// Multimedia time: milliseconds since the machine's start, from the scheduler clock. Timer
// periods requested with timeBeginPeriod are counted machine-wide; each must be ended with
// timeEndPeriod and the same value.
#pragma once

#include "platform/win32/minwindef.h"

using MMRESULT = UINT;

#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97

DWORD timeGetTime();
// 1 ms up to 1,000,000 ms; TIMERR_NOCANDO outside that range.
MMRESULT timeBeginPeriod(UINT uPeriod);
// TIMERR_NOCANDO when no matching timeBeginPeriod is in effect.
MMRESULT timeEndPeriod(UINT uPeriod);

namespace platform::win32 {
// How many timeBeginPeriod calls with `period` are in effect (for tests).
ULONG ActiveTimerPeriods(UINT period);
} // namespace platform::win32
