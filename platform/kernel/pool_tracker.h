// The kernel's pool: every block is tracked with its four-character tag, size and pool
// type, so that frees are checked (double frees, wrong tags, paged pool at DISPATCH_LEVEL,
// overruns of the block's end) and what is still allocated can be reported by tag. New
// blocks are filled with a non-zero pattern, so code that forgets to zero them is caught.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/kernel/paged_arena.h"

namespace platform::kernel {

// A tag as pool tools show it: its four bytes in memory order ('nKnK' shows "KnKn").
std::string PoolTagName(ULONG tag);

inline constexpr UCHAR kPoolFillPattern = 0xA5;
// Requests above this size fail, as an exhausted pool would.
inline constexpr SIZE_T kPoolLargestBlock = SIZE_T(256) << 20;

struct PoolTagUsage {
    std::string tag;
    SIZE_T bytes = 0;          // still allocated
    ULONG blocks = 0;          // still allocated
    ULONGLONG allocations = 0; // made in all
    ULONGLONG frees = 0;
};

class PoolTracker {
public:
    struct Block {
        SIZE_T size;
        ULONG tag;
        bool paged;
        ULONGLONG sequence;
        const void* owner; // the driver charged with it (null: the kernel)
    };

    PoolTracker() = default;
    PoolTracker(const PoolTracker&) = delete;
    PoolTracker& operator=(const PoolTracker&) = delete;
    ~PoolTracker();

    // A new block filled with kPoolFillPattern, or null when the request fails (too large,
    // or a fault armed at FaultSite::PoolAllocation for the tag's name).
    void* Allocate(SIZE_T size, ULONG tag, bool paged, bool atDispatchLevel);
    // Checks a free and takes the block out of the tracking; stops the machine on a
    // pointer that is no live block, a tag that differs (when `tag` is given), paged pool
    // freed at DISPATCH_LEVEL or a block whose end was overwritten.
    Block Take(const void* pointer, const ULONG* tag, bool atDispatchLevel, const char* routine);
    // Returns a block that Take has checked (and gave back) to the system.
    void Release(void* pointer, const Block& block);

    bool Contains(const void* pointer) const;
    // The size of the live block that starts at `pointer`, or 0 when it is none.
    SIZE_T BlockSize(const void* pointer) const;
    std::vector<PoolTagUsage> Usage() const;
    PoolTagUsage UsageOf(ULONG tag) const;
    // The sequence number of the latest allocation: a mark for LeakReport/CheckNoLeaks.
    ULONGLONG Mark() const;
    // Blocks allocated after `mark` and not freed, by tag; empty when none.
    std::string LeakReport(ULONGLONG mark = 0) const;
    // Stops the machine ("POOL_LEAK") when LeakReport(mark) is not empty.
    void CheckNoLeaks(const char* checkPoint, ULONGLONG mark = 0) const;
    // Blocks charged to an owner and not freed, by tag; empty when none.
    std::string LeakReportOf(const void* owner) const;
    // Allocations requested at DISPATCH_LEVEL (the audio path must make none).
    ULONGLONG AllocationsAtDispatchLevel() const;

    // The paged block holding a byte of [address, address + length), when there is one.
    struct PagedHit {
        const void* start;
        SIZE_T size;
        ULONG tag;
    };
    // Exact, and cheap on every thread: paged blocks lie in a range of their own
    // (paged_arena.h), so a range outside it is answered with two comparisons; one that
    // reaches into it is looked up among the tracker's paged blocks under the lock.
    bool FindPaged(const void* address, SIZE_T length, PagedHit* hit) const {
        const auto first = reinterpret_cast<std::uintptr_t>(address);
        if (length == 0 || !MayBePaged(first, length))
            return false;
        return FindPagedLocked(first, length, hit);
    }

private:
    [[gnu::noinline]] bool FindPagedLocked(std::uintptr_t first, SIZE_T length,
                                           PagedHit* hit) const;

    mutable std::mutex mutex_;
    std::unordered_map<const void*, Block> blocks_;
    std::map<std::uintptr_t, const Block*> paged_; // live paged blocks by address
    std::unordered_set<const void*> freed_;        // recently freed, to tell double frees
    std::map<ULONG, PoolTagUsage> usage_;
    ULONGLONG sequence_ = 0;
    ULONGLONG atDispatch_ = 0;
};

// The owner charged with the calling thread's allocations (set by the driver scope).
const void* CurrentPoolOwner();
void SetCurrentPoolOwner(const void* owner);

} // namespace platform::kernel
