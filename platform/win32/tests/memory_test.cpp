// Virtual memory and the process heap.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/win32/tests/program_fixture.h"

namespace {

using platform::win32::kAllocationGranularity;
using platform::win32::kPageSize;

TEST(VirtualMemoryTest, RangesArePageGranularAlignedAndZeroed) {
    auto* p =
        static_cast<BYTE*>(VirtualAlloc(nullptr, 10, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(p) % kAllocationGranularity, 0u);
    for (std::size_t i = 0; i < kPageSize; ++i)
        ASSERT_EQ(p[i], 0) << "byte " << i;
    p[kPageSize - 1] = 0x5A; // the whole page is usable

    MEMORY_BASIC_INFORMATION info;
    ASSERT_EQ(VirtualQuery(p + 100, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.AllocationBase, p);
    EXPECT_EQ(info.RegionSize, kPageSize);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_COMMIT));
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
    ASSERT_EQ(VirtualQuery(p, &info, sizeof info), sizeof info);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_FREE));
}

TEST(VirtualMemoryTest, ReserveCommitDecommitAndProtect) {
    auto* base =
        static_cast<BYTE*>(VirtualAlloc(nullptr, 4 * kPageSize, MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(base, nullptr);
    MEMORY_BASIC_INFORMATION info;
    VirtualQuery(base, &info, sizeof info);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_RESERVE));
    EXPECT_EQ(info.RegionSize, 4 * kPageSize);

    // Commit the middle two pages, by an address inside the first of them.
    BYTE* committed = static_cast<BYTE*>(
        VirtualAlloc(base + kPageSize + 10, kPageSize, MEM_COMMIT, PAGE_READWRITE));
    ASSERT_EQ(committed, base + kPageSize) << "rounded down to the page";
    std::memset(base + kPageSize, 0x11, 2 * kPageSize);
    VirtualQuery(base, &info, sizeof info);
    EXPECT_EQ(info.State, static_cast<DWORD>(MEM_RESERVE));
    EXPECT_EQ(info.RegionSize, kPageSize);
    VirtualQuery(base + kPageSize, &info, sizeof info);
    EXPECT_EQ(info.RegionSize, 2 * kPageSize);

    DWORD old = 0;
    EXPECT_TRUE(VirtualProtect(base + kPageSize, kPageSize, PAGE_READONLY, &old));
    EXPECT_EQ(old, static_cast<DWORD>(PAGE_READWRITE));
    VirtualQuery(base + kPageSize, &info, sizeof info);
    EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_READONLY));
    EXPECT_EQ(info.RegionSize, kPageSize);
    EXPECT_FALSE(VirtualProtect(base, kPageSize, PAGE_READONLY, &old)) << "not committed";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));

    // Decommitted pages read zero when committed again.
    EXPECT_TRUE(VirtualFree(base + 2 * kPageSize, kPageSize, MEM_DECOMMIT));
    ASSERT_NE(VirtualAlloc(base + 2 * kPageSize, kPageSize, MEM_COMMIT, PAGE_READWRITE), nullptr);
    EXPECT_EQ(base[2 * kPageSize], 0);
    EXPECT_EQ(base[kPageSize], 0x11) << "the other page kept its data";

    EXPECT_FALSE(VirtualFree(base + kPageSize, 0, MEM_RELEASE)) << "only the base releases";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(VirtualFree(base, 0, MEM_RELEASE));
}

TEST(VirtualMemoryTest, BadRequestsFail) {
    struct Case {
        const char* what;
        LPVOID address;
        SIZE_T size;
        DWORD type;
        DWORD protect;
        DWORD error;
    };
    int onStack = 0;
    const Case cases[] = {
        {"size 0", nullptr, 0, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {"no kind", nullptr, 4096, 0, PAGE_READWRITE, ERROR_INVALID_PARAMETER},
        {"unknown protection", nullptr, 4096, MEM_COMMIT, 0x3, ERROR_INVALID_PARAMETER},
        {"address not reserved", &onStack, 4096, MEM_COMMIT, PAGE_READWRITE, ERROR_INVALID_ADDRESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetLastError(0);
        EXPECT_EQ(VirtualAlloc(c.address, c.size, c.type, c.protect), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_FALSE(VirtualFree(&onStack, 0, MEM_RELEASE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_ADDRESS));
}

TEST(VirtualMemoryTest, EachRangeHasASharedBackingFile) {
    auto* p = static_cast<BYTE*>(
        VirtualAlloc(nullptr, 2 * kPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr);
    p[kPageSize + 3] = 0x42;
    platform::win32::VirtualBacking backing;
    ASSERT_TRUE(platform::win32::FindVirtualBacking(p + kPageSize + 3, &backing));
    EXPECT_EQ(backing.base, p);
    EXPECT_EQ(backing.offset, kPageSize + 3);
    BYTE seen = 0;
    ASSERT_EQ(pread(backing.fd, &seen, 1, static_cast<off_t>(backing.offset)), 1);
    EXPECT_EQ(seen, 0x42) << "what another process maps from the file is what the program wrote";
    VirtualFree(p, 0, MEM_RELEASE);
    EXPECT_FALSE(platform::win32::FindVirtualBacking(p, &backing));
}

TEST(VirtualMemoryDeathTest, ReadOnlyPagesCannotBeWritten) {
    auto* p = static_cast<volatile BYTE*>(
        VirtualAlloc(nullptr, kPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READONLY));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_DEATH(p[0] = 1, "");
}

TEST(HeapTest, BlocksAreTrackedZeroedAndResized) {
    HANDLE heap = GetProcessHeap();
    auto* block = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 16));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[15], 0);
    EXPECT_EQ(HeapSize(heap, 0, block), 16u);
    std::memset(block, 0x7, 16);
    block = static_cast<BYTE*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, block, 32));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[15], 0x7) << "kept";
    EXPECT_EQ(block[16], 0) << "grown part zeroed";
    EXPECT_EQ(HeapReAlloc(heap, HEAP_REALLOC_IN_PLACE_ONLY, block, 64), nullptr);
    EXPECT_TRUE(HeapFree(heap, 0, block));
    EXPECT_EQ(HeapSize(heap, 0, block), static_cast<SIZE_T>(-1));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));

    HLOCAL local = LocalAlloc(LPTR, 8);
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(static_cast<BYTE*>(LocalLock(local))[7], 0);
    EXPECT_EQ(LocalFree(local), nullptr);
}

TEST(HeapDeathTest, FreeingTwiceStops) {
    HANDLE heap = GetProcessHeap();
    void* block = HeapAlloc(heap, 0, 8);
    HeapFree(heap, 0, block);
    EXPECT_DEATH(HeapFree(heap, 0, block), "HEAP_INVALID_BLOCK");
    int local = 0;
    EXPECT_DEATH(LocalFree(&local), "HEAP_INVALID_BLOCK");
}

} // namespace

namespace {

using win32_test::ProgramTest;

// Whether an address is still mapped from a range's shared-memory file in this Linux
// process. Only that mapping counts: once it is gone, any other allocation of the process
// (the sanitizers' included) may map the same address again.
bool Mapped(const void* address) {
    std::ifstream maps("/proc/self/maps");
    const auto value = reinterpret_cast<unsigned long>(address);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long begin = 0;
        unsigned long end = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx", &begin, &end) == 2 && value >= begin &&
            value < end)
            return line.find("qx-virtual") != std::string::npos;
    }
    return false;
}

class UserMemoryTest : public ProgramTest {};

TEST_F(UserMemoryTest, TheKernelSeesCommittedPagesWithTheirProtection) {
    Run(u"memory.exe", [] {
        auto& memory = PsGetCurrentProcess()->Memory();
        auto* p =
            static_cast<BYTE*>(VirtualAlloc(nullptr, 4 * kPageSize, MEM_RESERVE, PAGE_READWRITE));
        EXPECT_FALSE(memory.Check(p, 1, false)) << "reserved only";
        VirtualAlloc(p, 2 * kPageSize, MEM_COMMIT, PAGE_READWRITE);
        EXPECT_TRUE(memory.Check(p, 2 * kPageSize, true));
        EXPECT_FALSE(memory.Check(p, 2 * kPageSize + 1, false))
            << "the third page is not committed";
        DWORD old;
        VirtualProtect(p + kPageSize, kPageSize, PAGE_READONLY, &old);
        EXPECT_TRUE(memory.Check(p, 2 * kPageSize, false));
        EXPECT_FALSE(memory.Check(p + kPageSize, 8, true)) << "read-only for the kernel too";
        EXPECT_TRUE(memory.Check(p, 8, true));
        VirtualFree(p, kPageSize, MEM_DECOMMIT);
        EXPECT_FALSE(memory.Check(p, 8, false));
        VirtualFree(p, 0, MEM_RELEASE);
        EXPECT_FALSE(memory.Check(p + kPageSize, 8, false));
        EXPECT_EQ(memory.RangeCount(), 0u);
        return 0u;
    });
}

TEST_F(UserMemoryTest, ARangeLockedByTheKernelOutlivesItsRelease) {
    Run(u"locked.exe", [] {
        auto& memory = PsGetCurrentProcess()->Memory();
        auto* page = static_cast<BYTE*>(
            VirtualAlloc(nullptr, kPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        page[1] = 0x77;
        EXPECT_TRUE(memory.Lock(page, 16, true)); // as MmProbeAndLockPages does
        EXPECT_TRUE(VirtualFree(page, 0, MEM_RELEASE));
        EXPECT_TRUE(Mapped(page)) << "the kernel still uses it";
        EXPECT_EQ(page[1], 0x77);
        memory.Unlock(page, 16);
        EXPECT_FALSE(Mapped(page)) << "gone with the last lock";
        return 0u;
    });
}

TEST_F(UserMemoryTest, ProcessExitReleasesItsRanges) {
    void* left = nullptr;
    auto process = Start(u"leaves.exe", [&] {
        left = VirtualAlloc(nullptr, kPageSize, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        return 0u;
    });
    process->WaitForExit();
    EXPECT_EQ(process->KernelProcess()->Memory().RangeCount(), 0u);
    platform::win32::VirtualBacking backing;
    EXPECT_FALSE(platform::win32::FindVirtualBacking(left, &backing));
    EXPECT_FALSE(Mapped(left));
}

} // namespace
