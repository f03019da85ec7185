#include "platform/kernel/user_memory.h"

#include <vector>

namespace platform::kernel {

bool ProtectionAllowsRead(ULONG protect) {
    if (protect & PAGE_GUARD)
        return false;
    return (protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                       PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

bool ProtectionAllowsWrite(ULONG protect) {
    if (protect & PAGE_GUARD)
        return false;
    return (protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE |
                       PAGE_EXECUTE_WRITECOPY)) != 0;
}

UserMemory::~UserMemory() {
    UnmapAll();
}

template <typename Visit>
bool UserMemory::Cover(ULONG_PTR address, SIZE_T length, Visit visit) const {
    auto it = ranges_.upper_bound(address);
    if (it == ranges_.begin())
        return false;
    --it;
    ULONG_PTR cursor = address;
    const ULONG_PTR end = address + length;
    for (;;) {
        if (it == ranges_.end() || it->first > cursor || it->first + it->second.size <= cursor)
            return false;
        if (!visit(it->first, it->second))
            return false;
        cursor = it->first + it->second.size;
        if (cursor >= end)
            return true;
        ++it;
    }
}

NTSTATUS UserMemory::Map(PVOID base, SIZE_T size, ULONG protect, std::function<void()> release) {
    const auto start = reinterpret_cast<ULONG_PTR>(base);
    if (start == 0 || size == 0 || start + size < start)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    auto next = ranges_.lower_bound(start);
    if (next != ranges_.end() && next->first < start + size)
        return STATUS_CONFLICTING_ADDRESSES;
    if (next != ranges_.begin()) {
        auto previous = std::prev(next);
        if (previous->first + previous->second.size > start)
            return STATUS_CONFLICTING_ADDRESSES;
    }
    ranges_.emplace(start, Range{size, protect, 0, false, std::move(release)});
    return STATUS_SUCCESS;
}

NTSTATUS UserMemory::Protect(PVOID base, ULONG protect, ULONG* oldProtect) {
    std::lock_guard lock(mutex_);
    auto found = ranges_.find(reinterpret_cast<ULONG_PTR>(base));
    if (found == ranges_.end() || found->second.unmapped)
        return STATUS_MEMORY_NOT_ALLOCATED;
    if (oldProtect != nullptr)
        *oldProtect = found->second.protect;
    found->second.protect = protect;
    return STATUS_SUCCESS;
}

NTSTATUS UserMemory::Unmap(PVOID base) {
    std::function<void()> release;
    {
        std::lock_guard lock(mutex_);
        auto found = ranges_.find(reinterpret_cast<ULONG_PTR>(base));
        if (found == ranges_.end() || found->second.unmapped)
            return STATUS_MEMORY_NOT_ALLOCATED;
        if (found->second.locks != 0) {
            found->second.unmapped = true;
            return STATUS_SUCCESS;
        }
        release = std::move(found->second.release);
        ranges_.erase(found);
    }
    if (release)
        release();
    return STATUS_SUCCESS;
}

bool UserMemory::Check(const void* address, SIZE_T length, bool write) const {
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    if (start + length < start)
        return false;
    std::lock_guard lock(mutex_);
    return Cover(start, length == 0 ? 1 : length, [write](ULONG_PTR, const Range& range) {
        return !range.unmapped &&
               (write ? ProtectionAllowsWrite(range.protect) : ProtectionAllowsRead(range.protect));
    });
}

bool UserMemory::Lock(const void* address, SIZE_T length, bool write) {
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    if (length == 0 || start + length < start)
        return false;
    std::lock_guard lock(mutex_);
    const bool usable = Cover(start, length, [write](ULONG_PTR, const Range& range) {
        return !range.unmapped &&
               (write ? ProtectionAllowsWrite(range.protect) : ProtectionAllowsRead(range.protect));
    });
    if (!usable)
        return false;
    Cover(start, length, [](ULONG_PTR, const Range& range) {
        ++const_cast<Range&>(range).locks;
        return true;
    });
    return true;
}

void UserMemory::Unlock(const void* address, SIZE_T length) {
    const auto start = reinterpret_cast<ULONG_PTR>(address);
    std::vector<std::function<void()>> releases;
    {
        std::lock_guard lock(mutex_);
        std::vector<ULONG_PTR> gone;
        Cover(start, length, [&gone](ULONG_PTR base, const Range& range) {
            Range& r = const_cast<Range&>(range);
            if (r.locks > 0)
                --r.locks;
            if (r.locks == 0 && r.unmapped)
                gone.push_back(base);
            return true;
        });
        for (ULONG_PTR base : gone) {
            auto found = ranges_.find(base);
            releases.push_back(std::move(found->second.release));
            ranges_.erase(found);
        }
    }
    for (auto& release : releases)
        if (release)
            release();
}

void UserMemory::UnmapAll() {
    std::vector<std::function<void()>> releases;
    {
        std::lock_guard lock(mutex_);
        for (auto it = ranges_.begin(); it != ranges_.end();) {
            if (it->second.locks != 0) {
                it->second.unmapped = true;
                ++it;
            } else {
                releases.push_back(std::move(it->second.release));
                it = ranges_.erase(it);
            }
        }
    }
    for (auto& release : releases)
        if (release)
            release();
}

std::size_t UserMemory::RangeCount() const {
    std::lock_guard lock(mutex_);
    return ranges_.size();
}

SIZE_T UserMemory::MappedBytes() const {
    std::lock_guard lock(mutex_);
    SIZE_T total = 0;
    for (const auto& [base, range] : ranges_)
        if (!range.unmapped)
            total += range.size;
    return total;
}

} // namespace platform::kernel
