// Device I/O through the kernel's user-mode entry: open, device control, cancel.
#include <string>
#include <string_view>

#include "platform/kernel/io_user.h"
#include "platform/win32/user_thread.h"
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

// The byte count of a request, read once its status has been (the completion writes it
// first); while the request is still in progress, what it holds so far.
ULONG_PTR ReadInformation(const OVERLAPPED* overlapped) {
    return __atomic_load_n(&overlapped->InternalHigh, __ATOMIC_RELAXED);
}

// The Win32 result of a request: TRUE for success, FALSE with the translated error
// otherwise. The byte count is the one the request's status block holds, also for a
// failure (a request that failed at once wrote none: 0).
BOOL Finished(NTSTATUS status, ULONG_PTR information, LPDWORD bytes) {
    if (bytes != nullptr)
        *bytes = static_cast<DWORD>(information);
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
        // Without an OVERLAPPED only a synchronous handle can tell when its request is done
        // (the kernel waits for it); on an overlapped handle Windows leaves the outcome
        // undefined, so the call is refused.
        bool synchronous = false;
        const NTSTATUS query = platform::kernel::IoUserFileIsSynchronous(hDevice, &synchronous);
        if (!NT_SUCCESS(query)) {
            SetLastNtStatus(query);
            return FALSE;
        }
        if (!synchronous) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        IO_STATUS_BLOCK result{};
        const NTSTATUS status = platform::kernel::IoUserDeviceIoControl(
            hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
            nullptr, &result);
        platform::win32::UserThread::EndIfTerminated(); // back in user mode
        return Finished(status, result.Information, lpBytesReturned);
    }
    lpOverlapped->Internal = static_cast<ULONG_PTR>(STATUS_PENDING);
    lpOverlapped->InternalHigh = 0;
    const NTSTATUS result = platform::kernel::IoUserDeviceIoControl(
        hDevice, dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
        lpOverlapped->hEvent, StatusBlock(lpOverlapped));
    platform::win32::UserThread::EndIfTerminated();
    if (result == STATUS_PENDING) {
        if (lpBytesReturned != nullptr)
            *lpBytesReturned = 0;
        SetLastError(ERROR_IO_PENDING);
        return FALSE;
    }
    return Finished(result, ReadInformation(lpOverlapped), lpBytesReturned);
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
        // One wait on the request's event (or the file, which any request on it sets), then
        // the OVERLAPPED is reported as it stands: an event that something else set, or one
        // that several requests share, ends the wait early and the request still in progress
        // reads as a success with the bytes it has so far.
        HANDLE waitOn = lpOverlapped->hEvent != nullptr ? lpOverlapped->hEvent : hFile;
        if (WaitForSingleObject(waitOn, INFINITE) == WAIT_FAILED)
            return FALSE;
    }
    const NTSTATUS status = ReadStatus(lpOverlapped);
    return Finished(status, ReadInformation(lpOverlapped), lpNumberOfBytesTransferred);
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
