// Paged pool's range: every paged block lies inside it, blocks never overlap, and an address
// range is taken for possibly paged exactly when it reaches into the range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/kernel/paged_arena.h"

namespace {

using platform::kernel::AllocatePagedMemory;
using platform::kernel::FreePagedMemory;
using platform::kernel::MayBePaged;

std::pair<std::uintptr_t, std::uintptr_t> Range() {
    return {platform::kernel::detail::gPagedLow.load(),
            platform::kernel::detail::gPagedHigh.load()};
}

TEST(PagedArena, BlocksLieInsideTheRangeApartAndAligned) {
    const std::size_t sizes[] = {1, 16, 64, 65, 200, 4096, 5000, std::size_t(1) << 20, 77};
    struct Live {
        std::uintptr_t at;
        std::size_t size;
    };
    std::vector<Live> live;
    for (std::size_t size : sizes) {
        void* p = AllocatePagedMemory(size);
        ASSERT_NE(p, nullptr) << size;
        std::memset(p, 0x5A, size); // the whole block can be written
        live.push_back({reinterpret_cast<std::uintptr_t>(p), size});
    }
    const auto [low, high] = Range();
    std::sort(live.begin(), live.end(), [](const Live& a, const Live& b) { return a.at < b.at; });
    for (std::size_t i = 0; i < live.size(); ++i) {
        const Live& b = live[i];
        EXPECT_GE(b.at, low);
        EXPECT_LE(b.at + b.size, high);
        EXPECT_EQ(b.at % 64, 0u);
        if (b.size >= std::size_t(1) << 20) {
            EXPECT_EQ(b.at % 4096, 0u);
        }
        if (i + 1 < live.size()) {
            EXPECT_LE(b.at + b.size, live[i + 1].at) << "blocks overlap";
        }
        EXPECT_TRUE(MayBePaged(b.at, b.size));
    }
    for (const Live& b : live)
        FreePagedMemory(reinterpret_cast<void*>(b.at), b.size);
}

TEST(PagedArena, AFreedBlockServesTheNextOfItsSize) {
    void* first = AllocatePagedMemory(100);
    ASSERT_NE(first, nullptr);
    FreePagedMemory(first, 100);
    void* again = AllocatePagedMemory(120); // the same size class (128)
    EXPECT_EQ(again, first);
    void* other = AllocatePagedMemory(300);
    EXPECT_NE(other, first);
    FreePagedMemory(again, 120);
    FreePagedMemory(other, 300);
}

TEST(PagedArena, ARangeMayBePagedExactlyWhenItReachesIntoTheArena) {
    void* p = AllocatePagedMemory(64); // the range exists from here on
    ASSERT_NE(p, nullptr);
    const auto [low, high] = Range();
    struct Case {
        std::uintptr_t first;
        std::size_t length;
        bool paged;
    } cases[] = {
        {low - 8, 8, false},         // ends where the range begins
        {low - 8, 9, true},          // its last byte is the range's first
        {low, 1, true},              //
        {high - 1, 1, true},         // the range's last byte
        {high, 64, false},           // begins where it ends
        {low - 4096, 1 << 20, true}, // spans the beginning
        {0x1000, 16, false},         // far below
        {UINTPTR_MAX - 15, 16, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MayBePaged(c.first, c.length), c.paged)
            << std::hex << c.first << " + " << c.length;
    FreePagedMemory(p, 64);
}

} // namespace
