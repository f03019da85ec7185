#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

#include "platform/kernel/process.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/memoryapi.h"
#include "platform/win32/winerror.h"

namespace {

using platform::win32::kAllocationGranularity;
using platform::win32::kPageSize;

// The mapping and its shared-memory file. It goes when the program has released the range and
// the kernel holds no lock on any part of it.
struct Backing {
    Backing(void* base, std::size_t size, int fd) : base(base), size(size), fd(fd) {}
    Backing(const Backing&) = delete;
    Backing& operator=(const Backing&) = delete;
    void* base;
    std::size_t size;
    int fd;
    ~Backing() {
        munmap(base, size);
        close(fd);
    }
};

// A run of committed pages with one protection, as registered in the process's user memory.
struct Run {
    std::size_t first; // page index
    std::size_t last;  // one past
    DWORD protect;
    auto operator<=>(const Run&) const = default;
};

struct Region {
    std::size_t size = 0;
    std::shared_ptr<Backing> backing;
    PEPROCESS process = nullptr; // referenced; its user memory lists the committed runs
    DWORD allocationProtect = 0;
    std::vector<DWORD> pages; // each page's protection; 0 while reserved only
    std::vector<Run> registered;
};

std::mutex gMutex;
std::map<std::uintptr_t, Region> gRegions; // by base address

bool ToPosix(DWORD protect, int* prot) {
    switch (protect) {
    case PAGE_NOACCESS:
        *prot = PROT_NONE;
        return true;
    case PAGE_READONLY:
        *prot = PROT_READ;
        return true;
    case PAGE_READWRITE:
        *prot = PROT_READ | PROT_WRITE;
        return true;
    case PAGE_EXECUTE:
        *prot = PROT_EXEC;
        return true;
    case PAGE_EXECUTE_READ:
        *prot = PROT_READ | PROT_EXEC;
        return true;
    case PAGE_EXECUTE_READWRITE:
        *prot = PROT_READ | PROT_WRITE | PROT_EXEC;
        return true;
    default:
        return false;
    }
}

template <typename T>
T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

std::size_t RoundUp(std::size_t value, std::size_t to) {
    return (value + to - 1) / to * to;
}

// The region holding `address`, or end.
std::map<std::uintptr_t, Region>::iterator FindLocked(std::uintptr_t address) {
    auto it = gRegions.upper_bound(address);
    if (it == gRegions.begin())
        return gRegions.end();
    --it;
    return address < it->first + it->second.size ? it : gRegions.end();
}

std::vector<Run> RunsOf(const Region& region) {
    std::vector<Run> runs;
    for (std::size_t page = 0; page < region.pages.size();) {
        const DWORD protect = region.pages[page];
        std::size_t end = page + 1;
        while (end < region.pages.size() && region.pages[end] == protect)
            ++end;
        if (protect != 0)
            runs.push_back(Run{page, end, protect});
        page = end;
    }
    return runs;
}

// Brings the process's user-memory map in line with the region's committed pages. A run the
// kernel still holds locked stays as it was until the kernel lets it go.
void Register(std::uintptr_t base, Region& region) {
    auto& memory = region.process->Memory();
    std::vector<Run> wanted = RunsOf(region);
    for (const Run& run : region.registered)
        if (!std::binary_search(wanted.begin(), wanted.end(), run))
            memory.Unmap(reinterpret_cast<PVOID>(base + run.first * kPageSize));
    for (const Run& run : wanted)
        if (!std::binary_search(region.registered.begin(), region.registered.end(), run))
            memory.Map(reinterpret_cast<PVOID>(base + run.first * kPageSize),
                       (run.last - run.first) * kPageSize, run.protect, [keep = region.backing] {});
    region.registered = std::move(wanted);
}

void Release(std::uintptr_t base, Region& region) {
    for (const Run& run : region.registered)
        region.process->Memory().Unmap(reinterpret_cast<PVOID>(base + run.first * kPageSize));
    region.registered.clear();
    ObDereferenceObject(region.process);
}

// The pages [first, last) of a region that cover [address, address + size).
bool PageSpan(const std::map<std::uintptr_t, Region>::iterator& it, std::uintptr_t address,
              std::size_t size, std::size_t* first, std::size_t* last) {
    const std::uintptr_t end = address + size;
    if (end < address || end > it->first + it->second.size)
        return false;
    *first = (address - it->first) / kPageSize;
    *last = RoundUp(end - it->first, kPageSize) / kPageSize;
    return true;
}

void* Reserve(std::size_t size, int fd) {
    // Reserve room for an aligned start, then map the file over the aligned part.
    const std::size_t span = size + kAllocationGranularity;
    void* raw = mmap(nullptr, span, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = RoundUp(start, kAllocationGranularity);
    void* mapped =
        mmap(reinterpret_cast<void*>(aligned), size, PROT_NONE, MAP_SHARED | MAP_FIXED, fd, 0);
    if (mapped == MAP_FAILED) {
        munmap(raw, span);
        return nullptr;
    }
    if (aligned > start)
        munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + size;
    if (start + span > tail)
        munmap(reinterpret_cast<void*>(tail), start + span - tail);
    return mapped;
}

bool Commit(std::uintptr_t base, Region& region, std::size_t first, std::size_t last, DWORD protect,
            int prot) {
    if (mprotect(reinterpret_cast<void*>(base + first * kPageSize), (last - first) * kPageSize,
                 prot) != 0)
        return false;
    std::fill(region.pages.begin() + static_cast<std::ptrdiff_t>(first),
              region.pages.begin() + static_cast<std::ptrdiff_t>(last), protect);
    return true;
}

void Decommit(std::uintptr_t base, Region& region, std::size_t first, std::size_t last) {
    const std::size_t offset = first * kPageSize;
    const std::size_t length = (last - first) * kPageSize;
    mprotect(reinterpret_cast<void*>(base + offset), length, PROT_NONE);
    // The pages read as zero when committed again.
    fallocate(region.backing->fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
              static_cast<off_t>(offset), static_cast<off_t>(length));
    std::fill(region.pages.begin() + static_cast<std::ptrdiff_t>(first),
              region.pages.begin() + static_cast<std::ptrdiff_t>(last), 0);
}

} // namespace

LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect) {
    int prot;
    const DWORD kinds = MEM_COMMIT | MEM_RESERVE;
    if (dwSize == 0 || (flAllocationType & kinds) == 0 || (flAllocationType & ~kinds) != 0 ||
        !ToPosix(flProtect, &prot))
        return Fail<LPVOID>(ERROR_INVALID_PARAMETER, nullptr);
    std::lock_guard lock(gMutex);
    if (lpAddress != nullptr) {
        // Committing inside a range reserved before.
        const auto address = reinterpret_cast<std::uintptr_t>(lpAddress);
        auto it = FindLocked(address);
        std::size_t first, last;
        if ((flAllocationType & MEM_RESERVE) != 0 || it == gRegions.end() ||
            !PageSpan(it, address, dwSize, &first, &last))
            return Fail<LPVOID>(ERROR_INVALID_ADDRESS, nullptr);
        if (!Commit(it->first, it->second, first, last, flProtect, prot))
            return Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
        Register(it->first, it->second);
        return reinterpret_cast<LPVOID>(it->first + first * kPageSize);
    }
    if (dwSize > (static_cast<SIZE_T>(1) << 40))
        return Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    const std::size_t size = RoundUp(dwSize, kPageSize);
    const int fd = memfd_create("qx-virtual", MFD_CLOEXEC);
    if (fd < 0)
        return Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    void* base = ftruncate(fd, static_cast<off_t>(size)) == 0 ? Reserve(size, fd) : nullptr;
    if (base == nullptr) {
        close(fd);
        return Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    }
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    Region region;
    region.size = size;
    region.backing = std::make_shared<Backing>(base, size, fd);
    region.allocationProtect = flProtect;
    region.pages.assign(size / kPageSize, 0);
    if ((flAllocationType & MEM_COMMIT) != 0 &&
        !Commit(address, region, 0, region.pages.size(), flProtect, prot))
        return Fail<LPVOID>(ERROR_NOT_ENOUGH_MEMORY, nullptr);
    region.process = PsGetCurrentProcess();
    ObReferenceObject(region.process);
    Register(address, region);
    gRegions.emplace(address, std::move(region));
    return base;
}

BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType) {
    const auto address = reinterpret_cast<std::uintptr_t>(lpAddress);
    std::lock_guard lock(gMutex);
    auto it = FindLocked(address);
    if (it == gRegions.end())
        return Fail<BOOL>(ERROR_INVALID_ADDRESS, FALSE);
    if (dwFreeType == MEM_RELEASE) {
        if (address != it->first || dwSize != 0)
            return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
        Release(it->first, it->second);
        gRegions.erase(it);
        return TRUE;
    }
    if (dwFreeType != MEM_DECOMMIT)
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    std::size_t first, last;
    if (dwSize == 0 && address == it->first) {
        first = 0;
        last = it->second.pages.size();
    } else if (dwSize == 0 || !PageSpan(it, address, dwSize, &first, &last)) {
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    }
    Decommit(it->first, it->second, first, last);
    Register(it->first, it->second);
    return TRUE;
}

BOOL VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect, PDWORD lpflOldProtect) {
    int prot;
    if (lpflOldProtect == nullptr || dwSize == 0 || !ToPosix(flNewProtect, &prot))
        return Fail<BOOL>(ERROR_INVALID_PARAMETER, FALSE);
    const auto address = reinterpret_cast<std::uintptr_t>(lpAddress);
    std::lock_guard lock(gMutex);
    auto it = FindLocked(address);
    std::size_t first, last;
    if (it == gRegions.end() || !PageSpan(it, address, dwSize, &first, &last))
        return Fail<BOOL>(ERROR_INVALID_ADDRESS, FALSE);
    Region& region = it->second;
    for (std::size_t page = first; page < last; ++page)
        if (region.pages[page] == 0)
            return Fail<BOOL>(ERROR_INVALID_ADDRESS, FALSE);
    *lpflOldProtect = region.pages[first];
    if (!Commit(it->first, region, first, last, flNewProtect, prot))
        return Fail<BOOL>(ERROR_NOT_ENOUGH_MEMORY, FALSE);
    Register(it->first, region);
    return TRUE;
}

SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength) {
    if (lpBuffer == nullptr || dwLength < sizeof(MEMORY_BASIC_INFORMATION))
        return Fail<SIZE_T>(ERROR_INVALID_PARAMETER, 0);
    const auto address = reinterpret_cast<std::uintptr_t>(lpAddress);
    const std::uintptr_t page = address / kPageSize * kPageSize;
    std::lock_guard lock(gMutex);
    auto it = FindLocked(address);
    MEMORY_BASIC_INFORMATION info{};
    info.BaseAddress = reinterpret_cast<PVOID>(page);
    if (it == gRegions.end()) {
        // Free memory up to the next range (or one page when none follows).
        const auto next = gRegions.upper_bound(address);
        info.RegionSize = next == gRegions.end() ? kPageSize : next->first - page;
        info.State = MEM_FREE;
        *lpBuffer = info;
        return sizeof info;
    }
    const Region& region = it->second;
    std::size_t index = (page - it->first) / kPageSize;
    const DWORD protect = region.pages[index];
    std::size_t end = index;
    while (end < region.pages.size() && region.pages[end] == protect)
        ++end;
    info.AllocationBase = reinterpret_cast<PVOID>(it->first);
    info.AllocationProtect = region.allocationProtect;
    info.RegionSize = (end - index) * kPageSize;
    info.State = protect == 0 ? MEM_RESERVE : MEM_COMMIT;
    info.Protect = protect;
    info.Type = MEM_PRIVATE;
    *lpBuffer = info;
    return sizeof info;
}

namespace platform::win32 {
bool FindVirtualBacking(const void* address, VirtualBacking* backing) {
    const auto value = reinterpret_cast<std::uintptr_t>(address);
    std::lock_guard lock(gMutex);
    auto it = FindLocked(value);
    if (it == gRegions.end())
        return false;
    backing->base = reinterpret_cast<void*>(it->first);
    backing->size = it->second.size;
    backing->fd = it->second.backing->fd;
    backing->offset = value - it->first;
    return true;
}

void ReleaseProcessMemory(PEPROCESS process) {
    std::lock_guard lock(gMutex);
    for (auto it = gRegions.begin(); it != gRegions.end();) {
        if (it->second.process != process) {
            ++it;
            continue;
        }
        Release(it->first, it->second);
        it = gRegions.erase(it);
    }
}
} // namespace platform::win32
