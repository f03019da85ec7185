// Synchronisation: critical sections, sleeps, and (with the object routines) events, mutexes,
// semaphores and waits. Every blocking call is a scheduler wait, so virtual time keeps moving
// while a thread of the machine waits.
#pragma once

#include "platform/sched/dispatcher.h"
#include "platform/win32/minwinbase.h"
#include "platform/win32/winerror.h"

#define INFINITE 0xFFFFFFFFu

#define WAIT_OBJECT_0 0x00000000L
#define WAIT_ABANDONED 0x00000080L
#define WAIT_ABANDONED_0 0x00000080L
#define WAIT_IO_COMPLETION 0x000000C0L
#define WAIT_FAILED 0xFFFFFFFFu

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
