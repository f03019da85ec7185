// Where paged pool lives: one range of the address space, reserved at the first paged block,
// that holds paged blocks and nothing else. So a byte outside it is never paged memory, and
// the residency check at DISPATCH_LEVEL answers most addresses with two comparisons; only a
// range that reaches into it is looked up among the paged blocks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace platform::kernel {

namespace detail {
// The reserved range [low, high); both 0 until the first paged block. Set once, before any
// paged block exists, so a thread that holds a pointer to one sees them.
extern std::atomic<std::uintptr_t> gPagedLow;
extern std::atomic<std::uintptr_t> gPagedHigh;
} // namespace detail

// Whether any byte of [first, first + length) may lie in paged pool (length > 0).
inline bool MayBePaged(std::uintptr_t first, std::size_t length) {
    const std::uintptr_t low = detail::gPagedLow.load(std::memory_order_relaxed);
    const std::uintptr_t high = detail::gPagedHigh.load(std::memory_order_relaxed);
    return first < high && (first >= low || low - first < length);
}

// Memory for paged blocks, 64-byte aligned (a block of a megabyte or more page-aligned), or
// null when the range has no room left (as an exhausted pool).
void* AllocatePagedMemory(std::size_t bytes);
// Gives back what AllocatePagedMemory gave for `bytes`.
void FreePagedMemory(void* memory, std::size_t bytes);

} // namespace platform::kernel
