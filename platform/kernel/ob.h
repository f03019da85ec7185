// The object manager as drivers see it: object types, references by pointer and by handle,
// and the access rights of the object types the system hands across the user/kernel boundary.
#pragma once

#include "platform/kernel/dispatcher_objects.h"
#include "platform/kernel/kernel_types.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/unicode_string.h"

namespace platform::kernel {
class Process;
}

// Processes are opaque to drivers; threads are the scheduler's records.
using EPROCESS = platform::kernel::Process;
using PEPROCESS = EPROCESS*;
using KPROCESS = EPROCESS;
using PKPROCESS = EPROCESS*;
using PRKPROCESS = EPROCESS*;
using ETHREAD = KTHREAD;
using PETHREAD = PKTHREAD;

struct GENERIC_MAPPING {
    ACCESS_MASK GenericRead;
    ACCESS_MASK GenericWrite;
    ACCESS_MASK GenericExecute;
    ACCESS_MASK GenericAll;
};

// One kind of object. The procedures are the stand-in's own: Close runs when a handle to an
// object of the type is closed (at PASSIVE_LEVEL, in the closing thread, with the handles of
// that object still open anywhere); Delete when the last reference goes (at PASSIVE_LEVEL);
// Waitable gives the dispatcher object a wait on the object waits for.
struct OBJECT_TYPE {
    const char* Name;
    ACCESS_MASK ValidAccess;
    GENERIC_MAPPING Mapping;
    void (*Close)(PEPROCESS process, PVOID object, ULONG_PTR handlesLeft);
    void (*Delete)(PVOID object);
    DISPATCHER_HEADER* (*Waitable)(PVOID object);
};
using POBJECT_TYPE = OBJECT_TYPE*;

extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* ExSemaphoreObjectType;
extern POBJECT_TYPE* ExMutantObjectType;
extern POBJECT_TYPE* IoFileObjectType;
extern POBJECT_TYPE* IoDeviceObjectType;
extern POBJECT_TYPE* IoDriverObjectType;
extern POBJECT_TYPE* PsProcessType;
extern POBJECT_TYPE* PsThreadType;

// Access rights.
#define EVENT_QUERY_STATE 0x0001
#define EVENT_MODIFY_STATE 0x0002
#define EVENT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define MUTANT_QUERY_STATE 0x0001
#define MUTANT_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | MUTANT_QUERY_STATE)
#define SEMAPHORE_QUERY_STATE 0x0001
#define SEMAPHORE_MODIFY_STATE 0x0002
#define SEMAPHORE_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0x3)
#define PROCESS_TERMINATE 0x0001
#define PROCESS_DUP_HANDLE 0x0040
#define PROCESS_QUERY_INFORMATION 0x0400
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000
#define PROCESS_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)
#define THREAD_TERMINATE 0x0001
#define THREAD_QUERY_INFORMATION 0x0040
#define THREAD_SET_INFORMATION 0x0020
#define THREAD_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | SYNCHRONIZE | 0xFFFF)

struct OBJECT_HANDLE_INFORMATION {
    ULONG HandleAttributes;
    ACCESS_MASK GrantedAccess;
};
using POBJECT_HANDLE_INFORMATION = OBJECT_HANDLE_INFORMATION*;

// Pseudo-handles for the calling process and thread.
#define NtCurrentProcess() (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))
#define ZwCurrentProcess() NtCurrentProcess()
#define NtCurrentThread() (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)))
#define ZwCurrentThread() NtCurrentThread()

// References an object the caller already holds a reference to. A pointer that is no live
// object stops the machine.
LONG_PTR ObfReferenceObject(PVOID Object);
LONG_PTR ObfDereferenceObject(PVOID Object);
#define ObReferenceObject(Object) ObfReferenceObject(Object)
#define ObDereferenceObject(Object) ObfDereferenceObject(Object)

// The object behind a handle of the calling process (or, from kernel mode, a kernel handle),
// referenced. UserMode refuses kernel handles (STATUS_INVALID_HANDLE) and checks the
// handle's granted access (STATUS_ACCESS_DENIED); a type other than ObjectType is
// STATUS_OBJECT_TYPE_MISMATCH. Can be made to fail (FaultSite::HandleReference).
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation);
NTSTATUS ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK DesiredAccess,
                                    POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode);
// A new handle to a referenced object, in the calling process's table (or the kernel's with
// OBJ_KERNEL_HANDLE).
NTSTATUS ObOpenObjectByPointer(PVOID Object, ULONG HandleAttributes, PVOID PassedAccessState,
                               ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                               KPROCESSOR_MODE AccessMode, PHANDLE Handle);
// Closes a handle of the calling process; kernel handles need KernelMode.
NTSTATUS ObCloseHandle(HANDLE Handle, KPROCESSOR_MODE PreviousMode);
