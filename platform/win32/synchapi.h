// Synchronisation: critical sections, sleeps, and (with the object routines) events, mutexes,
// semaphores and waits. Every blocking call is a scheduler wait, so virtual time keeps moving
// while a thread of the machine waits.
#pragma once

#include "platform/kernel/ob.h"
#include "platform/sched/dispatcher.h"
#include "platform/win32/minwinbase.h"
#include "platform/win32/winerror.h"

#define INFINITE 0xFFFFFFFFu

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_IO_COMPLETION 0x000000C0L
#define WAIT_FAILED 0xFFFFFFFFu

#define MUTEX_ALL_ACCESS MUTANT_ALL_ACCESS
#define MUTEX_MODIFY_STATE MUTANT_QUERY_STATE

// Events, mutexes and semaphores are kernel objects; a named one lives in the machine-wide
// "\BaseNamedObjects" directory (a "Global\" or "Local\" prefix names the same place), so
// every program sees it. Creating an object whose name exists opens that object and sets the
// last error to ERROR_ALREADY_EXISTS (a mutex's initial ownership is then ignored);
// creating a new one sets it to 0. A name held by another kind of object gives
// ERROR_INVALID_HANDLE; opening a missing name ERROR_FILE_NOT_FOUND.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    LPCWSTR lpName);
HANDLE OpenEventW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE hMutex);
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                        LONG lMaximumCount, LPCWSTR lpName);
HANDLE OpenSemaphoreW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// ERROR_TOO_MANY_POSTS (count unchanged) when the maximum would be passed.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// Waits on handles (events, mutexes, semaphores, threads, processes). For any one object the
// lowest signalled index wins and only that object is consumed (an auto-reset event is reset,
// a semaphore counted down, a mutex owned); waiting for all takes them all at once.
// WAIT_OBJECT_0 + index (WAIT_ABANDONED_0 + index when the kernel reports a mutex abandoned),
// WAIT_TIMEOUT after dwMilliseconds of machine time (0: a poll), WAIT_FAILED with
// the last error set (1 to 64 handles), and for an alertable wait WAIT_IO_COMPLETION after
// user APCs queued to the thread have run.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
DWORD WaitForSingleObjectEx(HANDLE hHandle, DWORD dwMilliseconds, BOOL bAlertable);
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                             DWORD dwMilliseconds);
DWORD WaitForMultipleObjectsEx(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll,
                               DWORD dwMilliseconds, BOOL bAlertable);

// A recursive lock for the threads of one process. Free: LockCount 0. The owner enters again
// without waiting; contending threads wait in a scheduler wait on the section's own waiter
// count and are handed the section one at a time. Entering, leaving or deleting a section
// that was never initialised, leaving one the caller does not own and deleting one that is
// held are verifier stops.
struct RTL_CRITICAL_SECTION {
    PVOID DebugInfo; // always null
    LONG LockCount;  // threads that own the section or wait for it
    LONG RecursionCount;
    HANDLE OwningThread;  // the owner's thread id, null when free
    HANDLE LockSemaphore; // always null: the waiters wait on Waiters
    ULONG_PTR SpinCount;  // recorded only
    platform::sched::Semaphore Waiters;
    ULONG Magic; // set while initialised
};
using CRITICAL_SECTION = RTL_CRITICAL_SECTION;
using PCRITICAL_SECTION = RTL_CRITICAL_SECTION*;
using LPCRITICAL_SECTION = RTL_CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
BOOL InitializeCriticalSectionEx(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount,
                                 DWORD Flags);
DWORD SetCriticalSectionSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
// TRUE when the caller now owns the section (it was free, or the caller already owned it).
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

// Sleep(0) gives up the rest of the time slice; INFINITE sleeps for good.
void Sleep(DWORD dwMilliseconds);
// 0 after the interval; WAIT_IO_COMPLETION when an alertable sleep ended because user APCs
// were queued to the thread (they have run by then).
DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable);
