// The kernel's pool: every block is tracked with its four-character tag, size and pool
// type, so that frees are checked (double frees, wrong tags, paged pool at DISPATCH_LEVEL,
// overruns of the block's end) and what is still allocated can be reported by tag. New
// blocks are filled with a non-zero pattern, so code that forgets to zero them is caught.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/base/wintypes.h"

namespace platform::kernel {

namespace detail {

// The calling thread's copy of the paged blocks' ranges, sorted by address, taken when the
// tracker's paged blocks had the generation `generation`. Allocations change the generation
// (the copy is taken again); frees do not, so the copy holds every live paged block and
// perhaps some freed since: a range that misses every block of the copy misses every live
// one, and a hit is confirmed under the lock. `gaps` are the gaps between blocks of the copy
// where the thread's latest lookups fell, the latest first (the next ones mostly fall there
// too: a thread works on a few buffers at a time, often in different gaps). The copy's fields
// are plain, so reading them costs no thread-local set-up; the vector that holds the ranges is
// touched only to take the copy again.
struct PagedRange {
    std::uintptr_t low;  // the first byte
    std::uintptr_t high; // one past the last
};
inline constexpr std::size_t kRememberedGaps = 4;
struct PagedCopy {
    ULONGLONG generation;
    const PagedRange* ranges;
    std::size_t count;
    PagedRange gaps[kRememberedGaps]; // empty ones (low == high) hold nothing
    // Makes `gap` the latest, in place of the one at `replaced` (the others move down).
    void Remember(PagedRange gap, std::size_t replaced) {
        for (std::size_t i = replaced; i > 0; --i)
            gaps[i] = gaps[i - 1];
        gaps[0] = gap;
    }
};
extern thread_local constinit PagedCopy tPagedCopy;

} // namespace detail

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
    // Returns a block that Take has checked to the system.
    void Release(void* pointer);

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
    // Exact, and cheap on every thread: each thread keeps a sorted copy of the paged blocks'
    // ranges, taken again after any paged allocation, and answers a miss from it without the
    // lock (frees only take blocks away); a hit is confirmed under the lock. A range inside
    // the gap where the thread's latest lookup fell is answered here.
    bool FindPaged(const void* address, SIZE_T length, PagedHit* hit) const {
        const detail::PagedCopy& copy = detail::tPagedCopy;
        const auto first = reinterpret_cast<std::uintptr_t>(address);
        if (copy.generation == pagedGeneration_.load(std::memory_order_acquire) && length != 0 &&
            copy.gaps[0].low <= first && first < copy.gaps[0].high &&
            length <= copy.gaps[0].high - first)
            return false;
        return FindPagedAfterMiss(address, length, hit);
    }

private:
    // FindPaged past the latest gap: the other remembered gaps, the copy, the blocks.
    bool FindPagedAfterMiss(const void* address, SIZE_T length, PagedHit* hit) const;
    // FindPaged's answer from the paged blocks themselves, under the lock; takes the calling
    // thread's copy of them again.
    [[gnu::noinline]] bool FindPagedLocked(std::uintptr_t first, std::uintptr_t last,
                                           PagedHit* hit) const;
    // Numbers the paged-block sets of every tracker: never the same twice, never 0.
    static ULONGLONG NewPagedGeneration();

    mutable std::mutex mutex_;
    std::unordered_map<const void*, Block> blocks_;
    std::map<std::uintptr_t, const Block*> paged_; // live paged blocks by address
    std::atomic<std::size_t> pagedCount_{0};
    std::atomic<ULONGLONG> pagedGeneration_{NewPagedGeneration()}; // new at every paged block
    std::unordered_set<const void*> freed_; // recently freed, to tell double frees
    std::map<ULONG, PoolTagUsage> usage_;
    ULONGLONG sequence_ = 0;
    ULONGLONG atDispatch_ = 0;
};

// The owner charged with the calling thread's allocations (set by the driver scope).
const void* CurrentPoolOwner();
void SetCurrentPoolOwner(const void* owner);

} // namespace platform::kernel
