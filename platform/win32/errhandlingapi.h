// The calling thread's last error: every thread of the machine has its own, set by the
// routines that fail and by SetLastError.
#pragma once

#include "platform/kernel/ntstatus.h"
#include "platform/win32/minwindef.h"

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// The Win32 error that corresponds to an NTSTATUS: success is 0, STATUS_PENDING is
// ERROR_IO_PENDING, codes with the customer bit set (0x20000000, the driver's own codes) are
// returned unchanged, FACILITY_NTWIN32 codes give their Win32 code, the system's codes
// follow the translation table, and any other code is ERROR_MR_MID_NOT_FOUND.
ULONG RtlNtStatusToDosError(NTSTATUS Status);

namespace platform::win32 {
// Sets the last error from an NTSTATUS and returns the Win32 error it became.
DWORD SetLastNtStatus(NTSTATUS status);
} // namespace platform::win32
