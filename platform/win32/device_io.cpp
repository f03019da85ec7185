// Device I/O through the kernel's user-mode entry: open, device control, cancel.
#include <string>
#include <string_view>

#include "platform/kernel/io_user.h"
#include "platform/win32/crt_string.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/fileapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/ioapiset.h"
#include "platform/win32/synchapi.h"

using platform::win32::SetLastNtStatus;

// The status block of an overlapped request is its OVERLAPPED, as on Windows.
static_assert(offsetof(OVERLAPPED, Internal) == offsetof(IO_STATUS_BLOCK, Status));
static_assert(offsetof(OVERLAPPED, InternalHigh) == offsetof(IO_STATUS_BLOCK, Information));

namespace {

constexpr std::u16string_view kDevicePrefix = u"\\\\.\\";

IO_STATUS_BLOCK* StatusBlock(LPOVERLAPPED overlapped) {
    return reinterpret_cast<IO_STATUS_BLOCK*>(overlapped);
}

NTSTATUS ReadStatus(const OVERLAPPED* overlapped) {
    return static_cast<NTSTATUS>(__atomic_load_n(&overlapped->Internal, __ATOMIC_ACQUIRE));
}

// The Win32 result of a finished request: TRUE for success, FALSE with the translated error
// otherwise (a warning such as STATUS_BUFFER_OVERFLOW still reports its byte count).
BOOL Finished(NTSTATUS status, ULONG_PTR information, LPDWORD bytes) {
    if (bytes != nullptr)
        *bytes = NT_ERROR(status) ? 0 : static_cast<DWORD>(information);
    if (NT_SUCCESS(status))
        return TRUE;
    SetLastNtStatus(status);
    return FALSE;
}

} // namespace

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
    if (lpFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view name(lpFileName, wcslen(lpFileName));
    if (name.size() <= kDevicePrefix.size() ||
        name.substr(0, kDevicePrefix.size()) != kDevicePrefix) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (dwCreationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string path = u"\\??\\" + std::u16string(name.substr(kDevicePrefix.size()));
    HANDLE handle = nullptr;
    const NTSTATUS status = platform::kernel::IoUserCreateFile(
        path, dwDesiredAccess, dwShareMode, (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0,
        &handle);
    if (!NT_SUCCESS(status)) {
        SetLastNtStatus(status);
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return handle;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped) {
    if ((lpInBuffer == nullptr && nInBufferSize != 0) ||
        (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpOverlapped == nullptr) {
        // Without an OVERLAPPED the call is synchronous even on an overlapped handle: it
        // waits for its request on an event of its own, so that the status block on this
        // stack outlives the request.
        HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (done == nullptr)
            return FALSE;
        OVERLAPPED own{};
        own.hEvent = done;
        BOOL result = DeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize,
                                      lpOutBuffer, nOutBufferSize, lpBytesReturned, &own);
        if (!result && GetLastError() == ERROR_IO_PENDING)
            result = GetOverlappedResult(hDevice, &own, lpBytesReturned, TRUE);
        const DWORD error = GetLastError();
        CloseHandle(done);
        SetLastError(error);
        return result;
    }
    lpOverlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
    lpOverlapped->InternalHigh = 0;
    const NTSTATUS result = platform::kernel::IoUserDeviceIoControl(
        hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
        lpOverlapped->hEvent, StatusBlock(lpOverlapped));
    if (result == STATUS_PENDING) {
        if (lpBytesReturned != nullptr)
            *lpBytesReturned = 0;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return Finished(result, NT_ERROR(result) ? 0 : lpOverlapped->InternalHigh, lpBytesReturned);
}

BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                         LPDWORD lpNumberOfBytesTransferred, BOOL bWait) {
    if (lpOverlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (ReadStatus(lpOverlapped) == STATUS_PENDING) {
        if (!bWait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        HANDLE waitOn = lpOverlapped->hEvent != nullptr ? lpOverlapped->hEvent : hFile;
        while (ReadStatus(lpOverlapped) == STATUS_PENDING)
            if (WaitForSingleObject(waitOn, INFINITE) == WAIT_FAILED)
                return FALSE;
    }
    return Finished(ReadStatus(lpOverlapped), lpOverlapped->InternalHigh,
                    lpNumberOfBytesTransferred);
}

BOOL CancelIo(HANDLE hFile) {
    const NTSTATUS status =
        platform::kernel::IoUserCancel(hFile, platform::kernel::UserCancel::CallingThread);
    if (!NT_SUCCESS(status) && status != STATUS_NOT_FOUND) {
        SetLastNtStatus(status);
        return FALSE;
    }
    return TRUE;
}

BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped) {
    const NTSTATUS status =
        lpOverlapped != nullptr
            ? platform::kernel::IoUserCancel(hFile, platform::kernel::UserCancel::OneRequest,
                                             StatusBlock(lpOverlapped))
            : platform::kernel::IoUserCancel(hFile, platform::kernel::UserCancel::AllRequests);
    if (!NT_SUCCESS(status)) {
        SetLastNtStatus(status);
        return FALSE;
    }
    return TRUE;
}
