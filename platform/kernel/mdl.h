// Memory descriptor lists: a driver's description of a buffer, locked and mapped for the
// duration of a transfer. User buffers are probed against the calling process's user memory
// (user_memory.h) before anything is touched: an unmapped range, a read-only range asked for
// writing, or a kernel address passed as user memory fails the probe.
//
// A probe that fails raises an exception on Windows; here the routine records the exception
// status for the calling thread instead, and the driver's handler takes it:
//
//     NTSTATUS status = QX_TRY(MmProbeAndLockPages(mdl, UserMode, IoModifyAccess));
//     // in place of __try { ... } __except (EXCEPTION_EXECUTE_HANDLER) { status = code; }
//
// An exception that no handler takes is caught when the driver's routine returns to the
// kernel (verifier stop KMODE_EXCEPTION_NOT_HANDLED), as an unhandled kernel exception is.
#pragma once

#include <utility>

#include "platform/kernel/irp.h"
#include "platform/kernel/ob.h"

struct MDL {
    MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PEPROCESS Process;
    PVOID MappedSystemVa;
    PVOID StartVa; // page-aligned
    ULONG ByteCount;
    ULONG ByteOffset; // of the buffer within its first page
};

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004
#define MDL_ALLOCATED_FIXED_SIZE 0x0008
#define MDL_PARTIAL 0x0010

#define PAGE_SIZE 0x1000
#define PAGE_SHIFT 12

enum LOCK_OPERATION { IoReadAccess, IoWriteAccess, IoModifyAccess };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY {
    LowPagePriority = 0,
    NormalPagePriority = 16,
    HighPagePriority = 32,
};
#define MdlMappingNoExecute 0x40000000

inline PVOID MmGetMdlVirtualAddress(const MDL* Mdl) {
    return static_cast<char*>(Mdl->StartVa) + Mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(const MDL* Mdl) {
    return Mdl->ByteCount;
}
inline ULONG MmGetMdlByteOffset(const MDL* Mdl) {
    return Mdl->ByteOffset;
}

// Null for a zero length or one above 2 GB, when the pool is exhausted, or on demand
// (FaultSite::MdlAllocation). With an IRP the MDL is attached to it (first or chained).
PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN ChargeQuota,
                   PIRP Irp);
// Freeing a locked MDL stops the machine.
VOID IoFreeMdl(PMDL Mdl);
// Locks the pages for the access. From UserMode the range must be the calling process's user
// memory with that access, else STATUS_ACCESS_VIOLATION is raised (see above); it can be made
// to fail on demand (FaultSite::UserBufferLock, key "probe").
VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                         LOCK_OPERATION Operation);
VOID MmUnlockPages(PMDL MemoryDescriptorList);
// Describes nonpaged memory (the MDL needs no locking).
VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList);
// The system address of a locked MDL's buffer; null when the mapping fails (on demand:
// FaultSite::UserBufferLock, key "map"). An MDL neither locked nor built for nonpaged pool
// stops the machine.
PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                   MEMORY_CACHING_TYPE CacheType, PVOID RequestedAddress,
                                   ULONG BugCheckOnFailure, ULONG Priority);
VOID MmUnmapLockedPages(PVOID BaseAddress, PMDL MemoryDescriptorList);
PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority);

// Probes of user buffers a driver reads or writes itself (METHOD_NEITHER); raise as above.
VOID ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment);
VOID ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment);
// Raises an exception with a status, as the routines above do.
VOID ExRaiseStatus(NTSTATUS Status);

namespace platform::kernel {
// Takes the exception status raised in the calling thread (STATUS_SUCCESS when none).
NTSTATUS TakeRaisedStatus();
// The status a raise left pending in the calling thread, without taking it.
NTSTATUS PendingRaisedStatus();
// Runs `body` as a guarded block and answers the status of an exception it raised.
template <typename Body>
NTSTATUS RunGuarded(Body&& body) {
    TakeRaisedStatus();
    std::forward<Body>(body)();
    return TakeRaisedStatus();
}
// MDLs allocated under a driver's scope and not yet freed.
std::size_t MdlsOwnedBy(const void* driver);
} // namespace platform::kernel

#define QX_TRY(statement) (::platform::kernel::RunGuarded([&] { statement; }))
