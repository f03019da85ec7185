// System time and tick counts, all read from the machine's scheduler clock: the system time is
// the machine's epoch plus scheduler time; tick counts count milliseconds from the machine's
// start. The machine keeps its local time in UTC (a time-zone bias of zero).
#pragma once

#include "platform/win32/minwinbase.h"
#include "platform/win32/winnt_version.h"

DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
// FALSE (ERROR_INVALID_PARAMETER) for a time past year 30827 or a field out of range.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);

// The operating system's version and processor, as the machine's profile (os_profile.h)
// tells them. GetVersionExW takes an OSVERSIONINFOW or, where the system knows it, an
// OSVERSIONINFOEXW, told apart by dwOSVersionInfoSize (another size: FALSE,
// ERROR_INSUFFICIENT_BUFFER). GetSystemInfo shows a 32-bit program on a 64-bit system the
// x86 processor it emulates; GetNativeSystemInfo shows the real one.
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
void GetSystemInfo(LPSYSTEM_INFO lpSystemInfo);
void GetNativeSystemInfo(LPSYSTEM_INFO lpSystemInfo);
// The system folder, C:\Windows\System32: its length, or the size needed (terminator
// included) when uSize is too small.
UINT GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);
// The Windows folder, C:\Windows, answered in the same way.
UINT GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize);
