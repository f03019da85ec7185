// A process's user memory: the ranges its program may hand to the kernel (registered by
// VirtualAlloc, or mapped directly by tests), each with its page protection. The kernel
// checks every user range against this map before it locks or maps it, so a bad pointer
// from user mode (unmapped, read-only for a write, or a kernel address) is refused without
// ever being touched. A range unmapped while the kernel has it locked stays usable by the
// kernel until the last lock goes; only then is its memory released.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/base/wintypes.h"
#include "platform/kernel/ntstatus.h"

#define PAGE_NOACCESS 0x01
#define PAGE_READONLY 0x02
#define PAGE_READWRITE 0x04
#define PAGE_WRITECOPY 0x08
#define PAGE_EXECUTE 0x10
#define PAGE_EXECUTE_READ 0x20
#define PAGE_EXECUTE_READWRITE 0x40
#define PAGE_EXECUTE_WRITECOPY 0x80
#define PAGE_GUARD 0x100

namespace platform::kernel {

class UserMemory {
public:
    UserMemory() = default;
    ~UserMemory();
    UserMemory(const UserMemory&) = delete;
    UserMemory& operator=(const UserMemory&) = delete;

    // Registers [base, base + size). STATUS_INVALID_PARAMETER for a null base, a zero size or
    // a range that wraps; STATUS_CONFLICTING_ADDRESSES when it overlaps a mapped range.
    // `release` (optional) returns the memory once it is unmapped and unlocked.
    NTSTATUS Map(PVOID base, SIZE_T size, ULONG protect, std::function<void()> release = {});
    // Changes the protection of a whole mapped range (named by its base).
    NTSTATUS Protect(PVOID base, ULONG protect, ULONG* oldProtect = nullptr);
    // Unregisters the range that starts at base (STATUS_MEMORY_NOT_ALLOCATED otherwise).
    NTSTATUS Unmap(PVOID base);

    // True when every byte of [address, address + length) lies in mapped ranges that allow
    // reading (or writing). A zero length is true only for a mapped address.
    bool Check(const void* address, SIZE_T length, bool write) const;
    // Checks and pins the range; false (nothing pinned) when the check fails.
    bool Lock(const void* address, SIZE_T length, bool write);
    // Unpins a range pinned by Lock.
    void Unlock(const void* address, SIZE_T length);
    // Unmaps everything (process exit); locked ranges are released by their last unlock.
    void UnmapAll();
    std::size_t RangeCount() const;
    // The bytes of every range still mapped (what the process has in memory).
    SIZE_T MappedBytes() const;

private:
    struct Range {
        SIZE_T size;
        ULONG protect;
        ULONG locks = 0;
        bool unmapped = false;
        std::function<void()> release;
    };
    using Map_ = std::map<ULONG_PTR, Range>;
    // Calls `visit` for each range covering [address, address + length) in order; false
    // when the ranges leave a gap or do not reach the end.
    template <typename Visit>
    bool Cover(ULONG_PTR address, SIZE_T length, Visit visit) const;

    mutable std::mutex mutex_;
    Map_ ranges_;
};

// Whether a protection allows reading or writing.
bool ProtectionAllowsRead(ULONG protect);
bool ProtectionAllowsWrite(ULONG protect);

} // namespace platform::kernel
