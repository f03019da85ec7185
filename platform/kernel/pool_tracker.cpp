#include "platform/kernel/pool_tracker.h"

#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/kernel/faults.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {

namespace {

constexpr SIZE_T kGuardBytes = 16;
constexpr UCHAR kGuardPattern = 0xFD;
constexpr std::align_val_t kAlignment{16};
constexpr std::size_t kFreedMemory = 1 << 16;

thread_local const void* tOwner = nullptr;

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
        Release(const_cast<void*>(pointer), block);
}

void* PoolTracker::Allocate(SIZE_T size, ULONG tag, bool paged, bool atDispatchLevel) {
    if (atDispatchLevel) {
        std::lock_guard lock(mutex_);
        ++atDispatch_;
    }
    if (size > kPoolLargestBlock || ShouldFail(FaultSite::PoolAllocation, PoolTagName(tag)))
        return nullptr;
    auto* memory =
        static_cast<UCHAR*>(paged ? AllocatePagedMemory(size + kGuardBytes)
                                  : ::operator new(size + kGuardBytes, kAlignment, std::nothrow));
    if (memory == nullptr)
        return nullptr;
    std::memset(memory, kPoolFillPattern, size);
    std::memset(memory + size, kGuardPattern, kGuardBytes);
    std::lock_guard lock(mutex_);
    Block& block = blocks_[memory];
    block = {size, tag, paged, ++sequence_, tOwner};
    if (paged)
        paged_[reinterpret_cast<std::uintptr_t>(memory)] = &block;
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
    if (block.paged)
        paged_.erase(reinterpret_cast<std::uintptr_t>(pointer));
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

void PoolTracker::Release(void* pointer, const Block& block) {
    if (block.paged)
        FreePagedMemory(pointer, block.size + kGuardBytes);
    else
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

bool PoolTracker::FindPagedLocked(std::uintptr_t first, SIZE_T length, PagedHit* hit) const {
    // A range running past the end of the address space ends there.
    const std::uintptr_t last =
        length - 1 > UINTPTR_MAX - first ? UINTPTR_MAX : first + (length - 1);
    std::lock_guard lock(mutex_);
    // Only the last block that starts at or before `last` can reach into the range (blocks do
    // not overlap).
    auto it = paged_.upper_bound(last);
    if (it == paged_.begin())
        return false;
    --it;
    if (it->first + it->second->size <= first)
        return false;
    *hit = PagedHit{reinterpret_cast<const void*>(it->first), it->second->size, it->second->tag};
    return true;
}

} // namespace platform::kernel
