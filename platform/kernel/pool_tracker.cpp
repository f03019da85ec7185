#include "platform/kernel/pool_tracker.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/kernel/faults.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {

namespace detail {
thread_local constinit PagedCopy tPagedCopy = {};
} // namespace detail

namespace {

constexpr SIZE_T kGuardBytes = 16;
constexpr UCHAR kGuardPattern = 0xFD;
constexpr std::align_val_t kAlignment{16};
constexpr std::size_t kFreedMemory = 1 << 16;

thread_local const void* tOwner = nullptr;

using detail::PagedCopy;
using detail::PagedRange;
using detail::tPagedCopy;

// Owns the copy's ranges; at the thread's end the copy is forgotten with them.
struct PagedRangeStore {
    std::vector<PagedRange> ranges;
    ~PagedRangeStore() { tPagedCopy = {}; }
};
thread_local PagedRangeStore tPagedStore;

// How many of the sorted `ranges` start at or before `at`, without branches that depend on
// the address (the addresses asked about change from call to call).
std::size_t StartingAtOrBefore(const PagedRange* ranges, std::size_t count, std::uintptr_t at) {
    if (count <= 16) {
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i)
            n += ranges[i].low <= at ? 1 : 0;
        return n;
    }
    const PagedRange* base = ranges;
    std::size_t length = count;
    while (length > 1) {
        const std::size_t half = length / 2;
        base = base[half].low <= at ? base + half : base;
        length -= half;
    }
    return static_cast<std::size_t>(base - ranges) + (base->low <= at ? 1 : 0);
}

std::string Report(const std::map<ULONG, std::pair<ULONG, SIZE_T>>& leaks) {
    std::string report;
    char line[96];
    for (const auto& [tag, entry] : leaks) {
        std::snprintf(line, sizeof line, "tag '%s': %lu block(s), %zu bytes\n",
                      PoolTagName(tag).c_str(), static_cast<unsigned long>(entry.first),
                      entry.second);
        report += line;
    }
    return report;
}

} // namespace

const void* CurrentPoolOwner() {
    return tOwner;
}

void SetCurrentPoolOwner(const void* owner) {
    tOwner = owner;
}

std::string PoolTagName(ULONG tag) {
    std::string name;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
        name += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return name;
}

PoolTracker::~PoolTracker() {
    for (auto& [pointer, block] : blocks_)
        ::operator delete(const_cast<void*>(pointer), kAlignment);
}

void* PoolTracker::Allocate(SIZE_T size, ULONG tag, bool paged, bool atDispatchLevel) {
    if (atDispatchLevel) {
        std::lock_guard lock(mutex_);
        ++atDispatch_;
    }
    if (size > kPoolLargestBlock || ShouldFail(FaultSite::PoolAllocation, PoolTagName(tag)))
        return nullptr;
    auto* memory =
        static_cast<UCHAR*>(::operator new(size + kGuardBytes, kAlignment, std::nothrow));
    if (memory == nullptr)
        return nullptr;
    std::memset(memory, kPoolFillPattern, size);
    std::memset(memory + size, kGuardPattern, kGuardBytes);
    std::lock_guard lock(mutex_);
    Block& block = blocks_[memory];
    block = {size, tag, paged, ++sequence_, tOwner};
    if (paged) {
        paged_[reinterpret_cast<std::uintptr_t>(memory)] = &block;
        pagedCount_.store(paged_.size(), std::memory_order_relaxed);
        pagedGeneration_.store(NewPagedGeneration(), std::memory_order_release);
    }
    freed_.erase(memory);
    PoolTagUsage& usage = usage_[tag];
    usage.tag = PoolTagName(tag);
    usage.bytes += size;
    ++usage.blocks;
    ++usage.allocations;
    return memory;
}

PoolTracker::Block PoolTracker::Take(const void* pointer, const ULONG* tag, bool atDispatchLevel,
                                     const char* routine) {
    std::lock_guard lock(mutex_);
    auto found = blocks_.find(pointer);
    if (found == blocks_.end()) {
        if (freed_.count(pointer) != 0)
            VerifierStop("POOL_DOUBLE_FREE", "%s frees the pool block at %p a second time", routine,
                         pointer);
        VerifierStop("POOL_BAD_POINTER", "%s frees %p, which is no allocated pool block", routine,
                     pointer);
    }
    const Block block = found->second;
    // Pool tags may carry the protected-pool bit; it takes no part in the comparison.
    if (tag != nullptr && ((*tag ^ block.tag) & 0x7FFFFFFF) != 0)
        VerifierStop("POOL_WRONG_TAG",
                     "%s frees the block at %p with tag '%s'; it was allocated with '%s'", routine,
                     pointer, PoolTagName(*tag).c_str(), PoolTagName(block.tag).c_str());
    if (block.paged && atDispatchLevel)
        VerifierStop("PAGED_POOL_AT_DISPATCH_LEVEL",
                     "%s frees paged pool block %p (tag '%s') at DISPATCH_LEVEL", routine, pointer,
                     PoolTagName(block.tag).c_str());
    const auto* end = static_cast<const UCHAR*>(pointer) + block.size;
    for (SIZE_T i = 0; i < kGuardBytes; ++i)
        if (end[i] != kGuardPattern)
            VerifierStop("POOL_CORRUPTION",
                         "the bytes behind pool block %p (tag '%s', %zu bytes) were overwritten",
                         pointer, PoolTagName(block.tag).c_str(), block.size);
    if (block.paged) {
        paged_.erase(reinterpret_cast<std::uintptr_t>(pointer));
        pagedCount_.store(paged_.size(), std::memory_order_relaxed);
    }
    blocks_.erase(found);
    if (freed_.size() >= kFreedMemory)
        freed_.clear();
    freed_.insert(pointer);
    PoolTagUsage& usage = usage_[block.tag];
    usage.bytes -= block.size;
    --usage.blocks;
    ++usage.frees;
    return block;
}

void PoolTracker::Release(void* pointer) {
    ::operator delete(pointer, kAlignment);
}

bool PoolTracker::Contains(const void* pointer) const {
    std::lock_guard lock(mutex_);
    return blocks_.count(pointer) != 0;
}

SIZE_T PoolTracker::BlockSize(const void* pointer) const {
    std::lock_guard lock(mutex_);
    const auto found = blocks_.find(pointer);
    return found == blocks_.end() ? 0 : found->second.size;
}

std::vector<PoolTagUsage> PoolTracker::Usage() const {
    std::lock_guard lock(mutex_);
    std::vector<PoolTagUsage> usage;
    for (const auto& [tag, entry] : usage_)
        usage.push_back(entry);
    return usage;
}

PoolTagUsage PoolTracker::UsageOf(ULONG tag) const {
    std::lock_guard lock(mutex_);
    auto found = usage_.find(tag);
    return found == usage_.end() ? PoolTagUsage{PoolTagName(tag)} : found->second;
}

ULONGLONG PoolTracker::Mark() const {
    std::lock_guard lock(mutex_);
    return sequence_;
}

std::string PoolTracker::LeakReport(ULONGLONG mark) const {
    std::lock_guard lock(mutex_);
    std::map<ULONG, std::pair<ULONG, SIZE_T>> leaks; // tag -> blocks, bytes
    for (const auto& [pointer, block] : blocks_)
        if (block.sequence > mark) {
            auto& entry = leaks[block.tag];
            ++entry.first;
            entry.second += block.size;
        }
    return Report(leaks);
}

std::string PoolTracker::LeakReportOf(const void* owner) const {
    std::lock_guard lock(mutex_);
    std::map<ULONG, std::pair<ULONG, SIZE_T>> leaks; // tag -> blocks, bytes
    for (const auto& [pointer, block] : blocks_)
        if (block.owner == owner) {
            auto& entry = leaks[block.tag];
            ++entry.first;
            entry.second += block.size;
        }
    return Report(leaks);
}

void PoolTracker::CheckNoLeaks(const char* checkPoint, ULONGLONG mark) const {
    const std::string report = LeakReport(mark);
    if (!report.empty())
        VerifierStop("POOL_LEAK", "pool still allocated at %s:\n%s", checkPoint, report.c_str());
}

ULONGLONG PoolTracker::AllocationsAtDispatchLevel() const {
    std::lock_guard lock(mutex_);
    return atDispatch_;
}

ULONGLONG PoolTracker::NewPagedGeneration() {
    static std::atomic<ULONGLONG> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

bool PoolTracker::FindPagedAfterMiss(const void* address, SIZE_T length, PagedHit* hit) const {
    if (pagedCount_.load(std::memory_order_relaxed) == 0 || length == 0)
        return false;
    const auto first = reinterpret_cast<std::uintptr_t>(address);
    // A range running past the end of the address space ends there.
    const std::uintptr_t last =
        length - 1 > UINTPTR_MAX - first ? UINTPTR_MAX : first + (length - 1);
    PagedCopy& copy = tPagedCopy;
    if (copy.generation == pagedGeneration_.load(std::memory_order_acquire)) {
        for (std::size_t i = 1; i < detail::kRememberedGaps; ++i)
            if (copy.gaps[i].low <= first && last < copy.gaps[i].high) {
                copy.Remember(copy.gaps[i], i);
                return false;
            }
        // Only the last block of the copy that starts at or before `last` can reach into the
        // range (blocks do not overlap).
        const std::size_t n = StartingAtOrBefore(copy.ranges, copy.count, last);
        const std::uintptr_t low = n > 0 ? copy.ranges[n - 1].high : 0;
        if (low <= first) {
            copy.Remember({low, n < copy.count ? copy.ranges[n].low : UINTPTR_MAX},
                          detail::kRememberedGaps - 1);
            return false;
        }
    }
    return FindPagedLocked(first, last, hit);
}

bool PoolTracker::FindPagedLocked(std::uintptr_t first, std::uintptr_t last, PagedHit* hit) const {
    std::lock_guard lock(mutex_);
    std::vector<PagedRange>& ranges = tPagedStore.ranges;
    ranges.clear();
    for (const auto& [start, block] : paged_)
        ranges.push_back({start, start + block->size});
    PagedCopy& copy = tPagedCopy;
    copy = {pagedGeneration_.load(std::memory_order_relaxed), ranges.data(), ranges.size(), {}};
    auto it = paged_.upper_bound(last); // the first block starting after the range
    std::uintptr_t low = 0;
    if (it != paged_.begin()) {
        const auto before = std::prev(it);
        const std::uintptr_t end = before->first + before->second->size;
        if (end > first) {
            *hit = PagedHit{reinterpret_cast<const void*>(before->first), before->second->size,
                            before->second->tag};
            return true;
        }
        low = end;
    }
    copy.gaps[0] = {low, it == paged_.end() ? UINTPTR_MAX : it->first};
    return false;
}

} // namespace platform::kernel
