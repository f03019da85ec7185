// Opening devices: "\\.\Name" names "\??\Name", the links a driver creates under
// "\DosDevices", followed case-insensitively to the device. Paths of files on the machine's
// drives are not offered by this header.
#pragma once

#include "platform/kernel/files_types.h"
#include "platform/win32/minwinbase.h"

#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5

#define FILE_FLAG_WRITE_THROUGH 0x80000000
#define FILE_FLAG_OVERLAPPED 0x40000000
#define FILE_FLAG_NO_BUFFERING 0x20000000

// A device handle; INVALID_HANDLE_VALUE with the last error set on failure
// (ERROR_FILE_NOT_FOUND for a name no device answers to, ERROR_PATH_NOT_FOUND for a path that
// is no device path, the driver's refusal of IRP_MJ_CREATE translated otherwise). Devices are
// opened with OPEN_EXISTING; FILE_FLAG_OVERLAPPED makes every request on the handle
// asynchronous.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
