// File mappings on the kernel's sections: the Win32 routines turn names, sizes and access
// into the native calls and their statuses into last errors.
#include "platform/kernel/section.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/memoryapi.h"
#include "platform/win32/named_objects.h"
#include "platform/win32/processthreadsapi.h"

using platform::win32::SetLastNtStatus;

HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                          DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                          LPCWSTR lpName) {
    if (hFile != INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    LARGE_INTEGER size;
    size.QuadPart =
        static_cast<LONGLONG>((static_cast<ULONGLONG>(dwMaximumSizeHigh) << 32) | dwMaximumSizeLow);
    return platform::win32::CreateNamed(
        lpFileMappingAttributes, lpName, [&](PHANDLE handle, POBJECT_ATTRIBUTES oa) {
            return NtCreateSection(handle, SECTION_ALL_ACCESS, oa, &size, flProtect, SEC_COMMIT,
                                   nullptr);
        });
}

HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return platform::win32::OpenNamed(bInheritHandle, lpName,
                                      [&](PHANDLE handle, POBJECT_ATTRIBUTES oa) {
                                          return NtOpenSection(handle, dwDesiredAccess, oa);
                                      });
}

LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap) {
    ULONG protect = 0;
    if ((dwDesiredAccess & FILE_MAP_WRITE) != 0)
        protect = PAGE_READWRITE;
    else if ((dwDesiredAccess & FILE_MAP_READ) != 0)
        protect = PAGE_READONLY;
    else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    LARGE_INTEGER offset;
    offset.QuadPart =
        static_cast<LONGLONG>((static_cast<ULONGLONG>(dwFileOffsetHigh) << 32) | dwFileOffsetLow);
    PVOID base = nullptr;
    SIZE_T size = dwNumberOfBytesToMap;
    const NTSTATUS status = NtMapViewOfSection(hFileMappingObject, GetCurrentProcess(), &base, 0, 0,
                                               &offset, &size, ViewShare, 0, protect);
    if (!NT_SUCCESS(status)) {
        SetLastNtStatus(status);
        return nullptr;
    }
    return base;
}

BOOL UnmapViewOfFile(LPCVOID lpBaseAddress) {
    const NTSTATUS status =
        NtUnmapViewOfSection(GetCurrentProcess(), const_cast<PVOID>(lpBaseAddress));
    if (!NT_SUCCESS(status)) {
        SetLastNtStatus(status);
        return FALSE;
    }
    return TRUE;
}
