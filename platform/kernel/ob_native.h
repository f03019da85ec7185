// The native object services the Win32 stand-in builds on: events, mutants and semaphores,
// named (a full object path such as "\BaseNamedObjects\Name") or not, waits on handles,
// handle close and duplication. Each works on the calling thread's process, with user-mode
// rules: kernel handles are refused, access is checked. Creating a named object whose name
// exists opens it when OBJ_OPENIF is given and answers STATUS_OBJECT_NAME_EXISTS (a success);
// a name held by another kind of object is STATUS_OBJECT_TYPE_MISMATCH.
#pragma once

#include "platform/kernel/kernel_types.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/ob.h"
#include "platform/kernel/unicode_string.h"

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

NTSTATUS NtCreateEvent(PHANDLE EventHandle, ACCESS_MASK DesiredAccess,
                       POBJECT_ATTRIBUTES ObjectAttributes, EVENT_TYPE EventType,
                       BOOLEAN InitialState);
NTSTATUS NtOpenEvent(PHANDLE EventHandle, ACCESS_MASK DesiredAccess,
                     POBJECT_ATTRIBUTES ObjectAttributes);
// The previous state is returned when PreviousState is given. Needs EVENT_MODIFY_STATE.
NTSTATUS NtSetEvent(HANDLE EventHandle, PLONG PreviousState);
NTSTATUS NtResetEvent(HANDLE EventHandle, PLONG PreviousState);

NTSTATUS NtCreateMutant(PHANDLE MutantHandle, ACCESS_MASK DesiredAccess,
                        POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN InitialOwner);
NTSTATUS NtOpenMutant(PHANDLE MutantHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes);
// STATUS_MUTANT_NOT_OWNED when the calling thread does not own it.
NTSTATUS NtReleaseMutant(HANDLE MutantHandle, PLONG PreviousCount);

NTSTATUS NtCreateSemaphore(PHANDLE SemaphoreHandle, ACCESS_MASK DesiredAccess,
                           POBJECT_ATTRIBUTES ObjectAttributes, LONG InitialCount,
                           LONG MaximumCount);
NTSTATUS NtOpenSemaphore(PHANDLE SemaphoreHandle, ACCESS_MASK DesiredAccess,
                         POBJECT_ATTRIBUTES ObjectAttributes);
// STATUS_SEMAPHORE_LIMIT_EXCEEDED (count unchanged) when the maximum would be passed.
NTSTATUS NtReleaseSemaphore(HANDLE SemaphoreHandle, LONG ReleaseCount, PLONG PreviousCount);

// Waits on the objects behind handles (SYNCHRONIZE access needed): STATUS_WAIT_0 + index,
// STATUS_TIMEOUT, STATUS_ALERTED; a handle that cannot be waited on is
// STATUS_OBJECT_TYPE_MISMATCH. Time-outs as KeWaitForSingleObject's.
NTSTATUS NtWaitForSingleObject(HANDLE Handle, BOOLEAN Alertable, PLARGE_INTEGER Timeout);
NTSTATUS NtWaitForMultipleObjects(ULONG Count, const HANDLE Handles[], WAIT_TYPE WaitType,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout);

// STATUS_INVALID_HANDLE for a handle that is not open in the calling process.
NTSTATUS NtClose(HANDLE Handle);
// Copies a handle of one process into another (the process handles may be
// NtCurrentProcess()). DUPLICATE_SAME_ACCESS keeps the source's access;
// DUPLICATE_CLOSE_SOURCE closes the source handle (even when the copy fails).
NTSTATUS NtDuplicateObject(HANDLE SourceProcessHandle, HANDLE SourceHandle,
                           HANDLE TargetProcessHandle, PHANDLE TargetHandle,
                           ACCESS_MASK DesiredAccess, ULONG HandleAttributes, ULONG Options);
