// Process memory counters from the process's mapped user memory.
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/object_access.h"
#include "platform/win32/psapi.h"
#include "platform/win32/winerror.h"

BOOL GetProcessMemoryInfo(HANDLE Process, PPROCESS_MEMORY_COUNTERS ppsmemCounters, DWORD cb) {
    if (ppsmemCounters == nullptr || cb < sizeof(PROCESS_MEMORY_COUNTERS)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    platform::win32::ObjectReference<EPROCESS> process(Process, PROCESS_QUERY_LIMITED_INFORMATION,
                                                       *PsProcessType);
    if (!process)
        return FALSE;
    const SIZE_T workingSet =
        platform::win32::kProgramBaseWorkingSet + process->Memory().MappedBytes();
    *ppsmemCounters = PROCESS_MEMORY_COUNTERS{};
    ppsmemCounters->cb = sizeof(PROCESS_MEMORY_COUNTERS);
    ppsmemCounters->WorkingSetSize = workingSet;
    ppsmemCounters->PeakWorkingSetSize = workingSet;
    ppsmemCounters->PagefileUsage = workingSet;
    ppsmemCounters->PeakPagefileUsage = workingSet;
    return TRUE;
}
