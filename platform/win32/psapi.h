// Process memory counters. A program's working set here is what it has in memory: a fixed
// part for its image, stack and heap (kProgramBaseWorkingSet) plus every range it has mapped
// (committed virtual memory and views of file mappings), so it grows and shrinks exactly with
// what the program allocates and maps.
#pragma once

#include "platform/win32/minwindef.h"

struct PROCESS_MEMORY_COUNTERS {
    DWORD cb;
    DWORD PageFaultCount;
    SIZE_T PeakWorkingSetSize;
    SIZE_T WorkingSetSize;
    SIZE_T QuotaPeakPagedPoolUsage;
    SIZE_T QuotaPagedPoolUsage;
    SIZE_T QuotaPeakNonPagedPoolUsage;
    SIZE_T QuotaNonPagedPoolUsage;
    SIZE_T PagefileUsage;
    SIZE_T PeakPagefileUsage;
};
using PPROCESS_MEMORY_COUNTERS = PROCESS_MEMORY_COUNTERS*;
static_assert(sizeof(PROCESS_MEMORY_COUNTERS) == 72);

// Fills the counters of a process (a handle with PROCESS_QUERY_INFORMATION or
// PROCESS_QUERY_LIMITED_INFORMATION, or GetCurrentProcess()). Working set and page-file use are
// the same figure; peaks are not kept (they read as the current values); page faults and pool
// quotas read 0. FALSE with ERROR_INSUFFICIENT_BUFFER when cb is smaller than the record.
BOOL GetProcessMemoryInfo(HANDLE Process, PPROCESS_MEMORY_COUNTERS ppsmemCounters, DWORD cb);

namespace platform::win32 {
inline constexpr SIZE_T kProgramBaseWorkingSet = 2 * 1024 * 1024;
} // namespace platform::win32
