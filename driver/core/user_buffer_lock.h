// A user-mode range locked and mapped into system space.
#pragma once

#include "platform/kernel/wdm.h"

class UserBufferLock {
public:
    UserBufferLock() = default;
    ~UserBufferLock() { Unlock(); }
    UserBufferLock(const UserBufferLock&) = delete;
    UserBufferLock& operator=(const UserBufferLock&) = delete;

    // PASSIVE_LEVEL, in the context of the process that owns the range. Releases a held lock
    // first. STATUS_INVALID_PARAMETER for a null address or a zero length,
    // STATUS_INSUFFICIENT_RESOURCES when no descriptor or mapping can be had,
    // STATUS_INVALID_USER_BUFFER when the caller may not write the range.
    NTSTATUS Lock(PVOID userAddress, ULONG length);
    // At or below DISPATCH_LEVEL, in any thread.
    void Unlock();

    PVOID SystemAddress() const { return systemAddress_; }
    ULONG Length() const { return mdl_ != nullptr ? MmGetMdlByteCount(mdl_) : 0; }
    bool Locked() const { return mdl_ != nullptr; }

private:
    PMDL mdl_ = nullptr;
    PVOID systemAddress_ = nullptr;
};
