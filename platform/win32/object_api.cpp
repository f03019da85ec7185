// Events, mutexes, semaphores, waits and handle routines on the kernel's native object
// services: every Win32 handle is a kernel handle of the calling process.
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/kernel/ob_native.h"
#include "platform/kernel/verifier.h"
#include "platform/win32/crt_string.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/named_objects.h"
#include "platform/win32/object_access.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/user_thread.h"

using platform::win32::CreateNamed;
using platform::win32::OpenNamed;
using platform::win32::SetLastNtStatus;

namespace {

BOOL Result(NTSTATUS status) {
    if (NT_SUCCESS(status))
        return TRUE;
    SetLastNtStatus(status);
    return FALSE;
}

DWORD Wait(DWORD count, const HANDLE* handles, bool all, DWORD milliseconds, bool alertable) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    auto& scheduler = platform::kernel::CurrentScheduler();
    // An absolute deadline, so that a wait resumed after a spurious alert keeps it.
    LARGE_INTEGER timeout;
    PLARGE_INTEGER limit = nullptr;
    if (milliseconds != INFINITE) {
        timeout.QuadPart = milliseconds == 0
                               ? 0
                               : scheduler.SystemTimeEpoch() + scheduler.Now() +
                                     milliseconds * platform::sched::kTicksPerMillisecond;
        limit = &timeout;
    }
    for (;;) {
        const NTSTATUS status =
            NtWaitForMultipleObjects(count, handles, all ? WaitAll : WaitAny, alertable, limit);
        if (status == STATUS_USER_APC) // also how a thread being ended leaves its wait
            platform::win32::UserThread::EndIfTerminated();
        if (status == STATUS_ALERTED || status == STATUS_USER_APC) {
            if (platform::win32::UserThread::DeliverApcs() > 0)
                return WAIT_IO_COMPLETION;
            continue;
        }
        if (status == STATUS_TIMEOUT)
            return WAIT_TIMEOUT;
        const auto value = static_cast<ULONG>(status);
        if (value < count)
            return WAIT_OBJECT_0 + value;
        const auto abandoned = static_cast<ULONG>(STATUS_ABANDONED_WAIT_0);
        if (value >= abandoned && value < abandoned + count)
            return WAIT_ABANDONED_0 + (value - abandoned);
        SetLastNtStatus(status);
        return WAIT_FAILED;
    }
}

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName) {
    return CreateNamed(lpEventAttributes, lpName, [&](PHANDLE handle, POBJECT_ATTRIBUTES oa) {
        return NtCreateEvent(handle, EVENT_ALL_ACCESS, oa,
                             bManualReset ? NotificationEvent : SynchronizationEvent,
                             bInitialState ? TRUE : FALSE);
    });
}

HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return OpenNamed(bInheritHandle, lpName, [&](PHANDLE handle, POBJECT_ATTRIBUTES oa) {
        return NtOpenEvent(handle, dwDesiredAccess, oa);
    });
}

BOOL SetEvent(HANDLE hEvent) {
    return Result(NtSetEvent(hEvent, nullptr));
}

BOOL ResetEvent(HANDLE hEvent) {
    return Result(NtResetEvent(hEvent, nullptr));
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
    return CreateNamed(lpMutexAttributes, lpName, [&](PHANDLE handle, POBJECT_ATTRIBUTES oa) {
        return NtCreateMutant(handle, MUTANT_ALL_ACCESS, oa, bInitialOwner ? TRUE : FALSE);
    });
}

HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return OpenNamed(bInheritHandle, lpName, [&](PHANDLE handle, POBJECT_ATTRIBUTES oa) {
        return NtOpenMutant(handle, dwDesiredAccess, oa);
    });
}

BOOL ReleaseMutex(HANDLE hMutex) {
    return Result(NtReleaseMutant(hMutex, nullptr));
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                        LONG lMaximumCount, LPCWSTR lpName) {
    if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateNamed(lpSemaphoreAttributes, lpName, [&](PHANDLE handle, POBJECT_ATTRIBUTES oa) {
        return NtCreateSemaphore(handle, SEMAPHORE_ALL_ACCESS, oa, lInitialCount, lMaximumCount);
    });
}

HANDLE OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName) {
    return OpenNamed(bInheritHandle, lpName, [&](PHANDLE handle, POBJECT_ATTRIBUTES oa) {
        return NtOpenSemaphore(handle, dwDesiredAccess, oa);
    });
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
    if (lReleaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Result(NtReleaseSemaphore(hSemaphore, lReleaseCount, lpPreviousCount));
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    return Wait(1, &hHandle, false, dwMilliseconds, false);
}

DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable) {
    return Wait(1, &hHandle, false, dwMilliseconds, bAlertable != FALSE);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds) {
    return Wait(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds, false);
}

DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                               DWORD dwMilliseconds, BOOL bAlertable) {
    return Wait(nCount, lpHandles, bWaitAll != FALSE, dwMilliseconds, bAlertable != FALSE);
}

BOOL CloseHandle(HANDLE hObject) {
    if (hObject == NtCurrentProcess() || hObject == NtCurrentThread())
        return TRUE;
    if (hObject == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const NTSTATUS status = NtClose(hObject);
    if (status == STATUS_INVALID_HANDLE)
        platform::kernel::VerifierStop(
            "INVALID_HANDLE_CLOSE",
            "CloseHandle of handle %p, which is not open in process %lu (closed twice?)", hObject,
            static_cast<unsigned long>(PsGetCurrentProcess()->Id()));
    return Result(status);
}

BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle,
                     DWORD dwOptions) {
    return Result(NtDuplicateObject(hSourceProcessHandle, hSourceHandle, hTargetProcessHandle,
                                    lpTargetHandle, dwDesiredAccess,
                                    bInheritHandle ? OBJ_INHERIT : 0, dwOptions));
}
