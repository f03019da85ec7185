// System time and tick counts, all read from the machine's scheduler clock: the system time is
// the machine's epoch plus scheduler time; tick counts count milliseconds from the machine's
// start. The machine keeps its local time in UTC (a time-zone bias of zero).
#pragma once

#include "platform/win32/minwinbase.h"

DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetSystemTime(LPSYSTEMTIME lpSystemTime);
void GetLocalTime(LPSYSTEMTIME lpSystemTime);
void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
// FALSE (ERROR_INVALID_PARAMETER) for a time past year 30827 or a field out of range.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
