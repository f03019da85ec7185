#include "platform/kernel/paged_arena.h"

#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <mutex>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_PAGED_ARENA_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QX_PAGED_ARENA_ASAN)
#include <sanitizer/asan_interface.h>
#define QX_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define QX_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#else
#define QX_POISON(address, size) ((void)(address), (void)(size))
#define QX_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace platform::kernel {

namespace detail {
std::atomic<std::uintptr_t> gPagedLow{0};
std::atomic<std::uintptr_t> gPagedHigh{0};
} // namespace detail

namespace {

// Address space only: pages are committed as they are touched.
constexpr std::size_t kReserved = std::size_t(1) << 34;
// Blocks come in powers of two from 64 bytes; a freed block serves the next of its size.
constexpr unsigned kSmallestClass = 6;
constexpr std::size_t kPage = 4096;
// Freed blocks from this size on give their pages back.
constexpr std::size_t kReturnedFrom = std::size_t(1) << 20;

struct Arena {
    std::mutex mutex;
    std::uintptr_t base = 0;
    std::size_t used = 0;
    std::vector<void*> freed[64]; // by size class
};

Arena& TheArena() {
    static Arena arena;
    return arena;
}

unsigned ClassOf(std::size_t bytes) {
    return std::max<unsigned>(kSmallestClass, unsigned(std::bit_width(bytes - 1)));
}

} // namespace

void* AllocatePagedMemory(std::size_t bytes) {
    if (bytes == 0 || bytes > kReserved)
        return nullptr;
    const unsigned sizeClass = ClassOf(bytes);
    const std::size_t size = std::size_t(1) << sizeClass;
    Arena& arena = TheArena();
    void* memory = nullptr;
    {
        std::lock_guard lock(arena.mutex);
        if (arena.base == 0) {
            void* range = mmap(nullptr, kReserved, PROT_READ | PROT_WRITE,
                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (range == MAP_FAILED)
                return nullptr;
            arena.base = reinterpret_cast<std::uintptr_t>(range);
            detail::gPagedLow.store(arena.base, std::memory_order_relaxed);
            detail::gPagedHigh.store(arena.base + kReserved, std::memory_order_relaxed);
        }
        std::vector<void*>& freed = arena.freed[sizeClass];
        if (!freed.empty()) {
            memory = freed.back();
            freed.pop_back();
        } else {
            const std::size_t alignment = std::min(size, kPage);
            const std::size_t at = (arena.used + alignment - 1) & ~(alignment - 1);
            if (at > kReserved || kReserved - at < size)
                return nullptr;
            arena.used = at + size;
            memory = reinterpret_cast<void*>(arena.base + at);
        }
    }
    QX_UNPOISON(memory, size);
    return memory;
}

void FreePagedMemory(void* memory, std::size_t bytes) {
    if (memory == nullptr)
        return;
    const unsigned sizeClass = ClassOf(bytes);
    const std::size_t size = std::size_t(1) << sizeClass;
    if (size >= kReturnedFrom)
        madvise(memory, size, MADV_DONTNEED); // reads as zeros when used again
    QX_POISON(memory, size);
    Arena& arena = TheArena();
    std::lock_guard lock(arena.mutex);
    arena.freed[sizeClass].push_back(memory);
}

} // namespace platform::kernel
