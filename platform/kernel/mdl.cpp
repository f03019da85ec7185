#include "platform/kernel/mdl.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/process.h"
#include "platform/kernel/verifier.h"

using namespace platform::kernel;

namespace {

thread_local NTSTATUS tRaised = STATUS_SUCCESS;

constexpr ULONG kLargestMdl = 0x7FFFF000;

struct MdlRecord {
    const void* owner;
    PEPROCESS pinnedIn; // the process whose user memory the lock pins, or null
};

std::mutex gMutex;
std::unordered_map<const MDL*, MdlRecord> gMdls;
std::unordered_set<const MDL*> gFreed;
// MDLs freed so far (changed under gMutex): the MDLs a thread found live stay live while it is
// unchanged.
std::atomic<ULONGLONG> gFrees{0};

// The last MDLs a thread found live when mapping (a driver maps the same few again and again):
// answered without the lock while no MDL was freed since.
struct RememberedMdls {
    static constexpr std::size_t kCount = 4;
    ULONGLONG frees = 0;
    const MDL* mdls[kCount] = {};
    std::size_t next = 0;
};
thread_local constinit RememberedMdls tMdls;

bool RememberedLive(const MDL* mdl) {
    RememberedMdls& remembered = tMdls;
    if (remembered.frees != gFrees.load(std::memory_order_acquire))
        return false;
    for (const MDL* live : remembered.mdls)
        if (live == mdl)
            return true;
    return false;
}

// gMutex held, `mdl` found live.
void RememberLive(const MDL* mdl) {
    RememberedMdls& remembered = tMdls;
    const ULONGLONG frees = gFrees.load(std::memory_order_relaxed);
    if (remembered.frees != frees)
        remembered = RememberedMdls{frees};
    remembered.mdls[remembered.next] = mdl;
    remembered.next = (remembered.next + 1) % RememberedMdls::kCount;
}

MdlRecord& Require(PMDL mdl, const char* routine) {
    const auto found = gMdls.find(mdl);
    if (found == gMdls.end()) {
        if (gFreed.count(mdl) != 0)
            VerifierStop("MDL_USED_AFTER_FREE", "%s on MDL %p, which was freed", routine,
                         static_cast<void*>(mdl));
        VerifierStop("INVALID_MDL", "%s on %p, which is no MDL", routine, static_cast<void*>(mdl));
    }
    return found->second;
}

void RequireIrql(KIRQL most, const char* routine) {
    if (KeGetCurrentIrql() > most)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "%s at IRQL %u", routine, KeGetCurrentIrql());
}

} // namespace

namespace platform::kernel {

NTSTATUS TakeRaisedStatus() {
    const NTSTATUS raised = tRaised;
    tRaised = STATUS_SUCCESS;
    return raised;
}

NTSTATUS PendingRaisedStatus() {
    return tRaised;
}

std::size_t MdlsOwnedBy(const void* driver) {
    std::lock_guard lock(gMutex);
    std::size_t count = 0;
    for (const auto& [mdl, record] : gMdls)
        if (record.owner == driver)
            ++count;
    return count;
}

} // namespace platform::kernel

VOID ExRaiseStatus(NTSTATUS Status) {
    if (tRaised == STATUS_SUCCESS)
        tRaised = Status;
}

PMDL IoAllocateMdl(PVOID VirtualAddress, ULONG Length, BOOLEAN SecondaryBuffer, BOOLEAN, PIRP Irp) {
    RequireIrql(DISPATCH_LEVEL, "IoAllocateMdl");
    if (Length == 0 || Length > kLargestMdl || ShouldFail(FaultSite::MdlAllocation))
        return nullptr;
    auto* mdl = new MDL{};
    const auto address = reinterpret_cast<ULONG_PTR>(VirtualAddress);
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~ULONG_PTR(PAGE_SIZE - 1));
    mdl->ByteOffset = static_cast<ULONG>(address & (PAGE_SIZE - 1));
    mdl->ByteCount = Length;
    const ULONG_PTR pages = (mdl->ByteOffset + Length + PAGE_SIZE - 1) / PAGE_SIZE;
    mdl->Size =
        static_cast<CSHORT>(sizeof(MDL) + sizeof(ULONG_PTR) * (pages > 1000 ? 1000 : pages));
    {
        std::lock_guard lock(gMutex);
        gMdls[mdl] = {CurrentDriver(), nullptr};
        gFreed.erase(mdl);
    }
    if (Irp != nullptr) {
        if (!SecondaryBuffer || Irp->MdlAddress == nullptr) {
            Irp->MdlAddress = mdl;
        } else {
            PMDL last = Irp->MdlAddress;
            while (last->Next != nullptr)
                last = last->Next;
            last->Next = mdl;
        }
    }
    return mdl;
}

VOID IoFreeMdl(PMDL Mdl) {
    RequireIrql(DISPATCH_LEVEL, "IoFreeMdl");
    {
        std::lock_guard lock(gMutex);
        Require(Mdl, "IoFreeMdl");
        if (Mdl->MdlFlags & MDL_PAGES_LOCKED)
            VerifierStop("MDL_FREED_WHILE_LOCKED", "IoFreeMdl on MDL %p, whose pages are locked",
                         static_cast<void*>(Mdl));
        gMdls.erase(Mdl);
        gFrees.fetch_add(1, std::memory_order_release);
        if (gFreed.size() > 4096)
            gFreed.clear();
        gFreed.insert(Mdl);
    }
    delete Mdl;
}

VOID MmProbeAndLockPages(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                         LOCK_OPERATION Operation) {
    PMDL mdl = MemoryDescriptorList;
    RequireIrql(AccessMode == UserMode ? APC_LEVEL : DISPATCH_LEVEL, "MmProbeAndLockPages");
    {
        std::lock_guard lock(gMutex);
        Require(mdl, "MmProbeAndLockPages");
        if (mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL))
            VerifierStop("MDL_ALREADY_LOCKED", "MmProbeAndLockPages on MDL %p, which is locked",
                         static_cast<void*>(mdl));
    }
    if (ShouldFail(FaultSite::UserBufferLock, "probe")) {
        ExRaiseStatus(STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    PEPROCESS pinned = nullptr;
    if (AccessMode == UserMode) {
        PEPROCESS process = PsGetCurrentProcess();
        if (!process->Memory().Lock(MmGetMdlVirtualAddress(mdl), mdl->ByteCount,
                                    Operation != IoReadAccess)) {
            ExRaiseStatus(STATUS_ACCESS_VIOLATION);
            return;
        }
        pinned = process;
        ObReferenceObject(process);
    }
    std::lock_guard lock(gMutex);
    gMdls[mdl].pinnedIn = pinned;
    mdl->Process = pinned;
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

VOID MmUnlockPages(PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    RequireIrql(DISPATCH_LEVEL, "MmUnlockPages");
    PEPROCESS pinned;
    {
        std::lock_guard lock(gMutex);
        MdlRecord& record = Require(mdl, "MmUnlockPages");
        if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
            VerifierStop("MDL_NOT_LOCKED", "MmUnlockPages on MDL %p, which is not locked",
                         static_cast<void*>(mdl));
        pinned = record.pinnedIn;
        record.pinnedIn = nullptr;
        mdl->MdlFlags &= ~(MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA);
        mdl->MappedSystemVa = nullptr;
        mdl->Process = nullptr;
    }
    if (pinned != nullptr) {
        pinned->Memory().Unlock(MmGetMdlVirtualAddress(mdl), mdl->ByteCount);
        ObDereferenceObject(pinned);
    }
}

VOID MmBuildMdlForNonPagedPool(PMDL MemoryDescriptorList) {
    PMDL mdl = MemoryDescriptorList;
    std::lock_guard lock(gMutex);
    Require(mdl, "MmBuildMdlForNonPagedPool");
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
}

PVOID MmMapLockedPagesSpecifyCache(PMDL MemoryDescriptorList, KPROCESSOR_MODE AccessMode,
                                   MEMORY_CACHING_TYPE, PVOID, ULONG, ULONG) {
    PMDL mdl = MemoryDescriptorList;
    RequireIrql(DISPATCH_LEVEL, "MmMapLockedPagesSpecifyCache");
    // An MDL this thread found live lately, already mapped: the answer of the checks below.
    if (RememberedLive(mdl) &&
        (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)))
        return mdl->MappedSystemVa;
    std::lock_guard lock(gMutex);
    Require(mdl, "MmMapLockedPagesSpecifyCache");
    RememberLive(mdl);
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL))
        return mdl->MappedSystemVa;
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
        VerifierStop("MDL_NOT_LOCKED", "mapping MDL %p, whose pages are not locked",
                     static_cast<void*>(mdl));
    if (AccessMode != KernelMode || ShouldFail(FaultSite::UserBufferLock, "map"))
        return nullptr;
    // One address space: the system view of locked user pages is the pages themselves.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

VOID MmUnmapLockedPages(PVOID, PMDL MemoryDescriptorList) {
    std::lock_guard lock(gMutex);
    Require(MemoryDescriptorList, "MmUnmapLockedPages");
    if (MemoryDescriptorList->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
        MemoryDescriptorList->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
        MemoryDescriptorList->MappedSystemVa = nullptr;
    }
}

PVOID MmGetSystemAddressForMdlSafe(PMDL Mdl, ULONG Priority) {
    return MmMapLockedPagesSpecifyCache(Mdl, KernelMode, MmCached, nullptr, FALSE, Priority);
}

namespace {
void Probe(const volatile VOID* address, SIZE_T length, ULONG alignment, bool write) {
    if (length == 0)
        return;
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    if (alignment != 0 && (start & (alignment - 1)) != 0) {
        ExRaiseStatus(STATUS_DATATYPE_MISALIGNMENT);
        return;
    }
    if (!PsGetCurrentProcess()->Memory().Check(const_cast<const VOID*>(address), length, write))
        ExRaiseStatus(STATUS_ACCESS_VIOLATION);
}
} // namespace

VOID ProbeForRead(const volatile VOID* Address, SIZE_T Length, ULONG Alignment) {
    Probe(Address, Length, Alignment, false);
}

VOID ProbeForWrite(volatile VOID* Address, SIZE_T Length, ULONG Alignment) {
    Probe(Address, Length, Alignment, true);
}
