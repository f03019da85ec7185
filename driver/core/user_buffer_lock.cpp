#include "driver/core/user_buffer_lock.h"

NTSTATUS UserBufferLock::Lock(PVOID userAddress, ULONG length) {
    Unlock();
    if (userAddress == nullptr || length == 0)
        return STATUS_INVALID_PARAMETER;
    PMDL mdl = IoAllocateMdl(userAddress, length, FALSE, FALSE, nullptr);
    if (mdl == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    const NTSTATUS probe = QX_TRY(MmProbeAndLockPages(mdl, UserMode, IoModifyAccess));
    if (!NT_SUCCESS(probe)) {
        IoFreeMdl(mdl);
        return STATUS_INVALID_USER_BUFFER;
    }
    PVOID mapped = (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) != 0
                       ? mdl->MappedSystemVa
                       : MmMapLockedPagesSpecifyCache(mdl, KernelMode, MmCached, nullptr, FALSE,
                                                      NormalPagePriority);
    if (mapped == nullptr) {
        MmUnlockPages(mdl);
        IoFreeMdl(mdl);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    mdl_ = mdl;
    systemAddress_ = mapped;
    return STATUS_SUCCESS;
}

void UserBufferLock::Unlock() {
    if (mdl_ == nullptr)
        return;
    MmUnlockPages(mdl_);
    IoFreeMdl(mdl_);
    mdl_ = nullptr;
    systemAddress_ = nullptr;
}
