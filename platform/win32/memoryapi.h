// Virtual memory: page-granular (4096 bytes) ranges reserved at 64 KiB boundaries, zero when
// committed, each backed by its own shared-memory file so that another process (a kernel host)
// can map what a program hands it. The committed pages are registered, with their protection,
// in the calling process's user memory, which is what the kernel's probe-and-lock checks; a
// range released while the kernel has part of it locked stays mapped until the last unlock.
#pragma once

#include <cstddef>

#include "platform/kernel/ob.h"
#include "platform/kernel/section.h"
#include "platform/kernel/user_memory.h"
#include "platform/win32/minwinbase.h"

#define MEM_COMMIT 0x00001000
#define MEM_RESERVE 0x00002000
#define MEM_DECOMMIT 0x00004000
#define MEM_RELEASE 0x00008000
#define MEM_FREE 0x00010000
#define MEM_PRIVATE 0x00020000

struct MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    WORD PartitionId;
    SIZE_T RegionSize;
    DWORD State;   // MEM_COMMIT, MEM_RESERVE or MEM_FREE
    DWORD Protect; // of the pages from BaseAddress on (0 unless committed)
    DWORD Type;    // MEM_PRIVATE, or 0 for free memory
};
using PMEMORY_BASIC_INFORMATION = MEMORY_BASIC_INFORMATION*;

// With a null address: reserves (and with MEM_COMMIT commits) a new range. With an address
// inside a reserved range: commits the pages that cover [address, address + size). Null with
// the last error set on failure (ERROR_INVALID_PARAMETER, ERROR_INVALID_ADDRESS,
// ERROR_NOT_ENOUGH_MEMORY).
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// MEM_RELEASE: the whole range, given by its base and a size of 0. MEM_DECOMMIT: the pages
// that cover the given span (zero again when committed later).
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);
// Committed pages only; *lpflOldProtect receives the first page's previous protection.
BOOL VirtualProtect(LPVOID lpAddress, SIZE_T dwSize, DWORD flNewProtect, PDWORD lpflOldProtect);
// The run of pages from the page of lpAddress with the same state and protection.
SIZE_T VirtualQuery(LPCVOID lpAddress, PMEMORY_BASIC_INFORMATION lpBuffer, SIZE_T dwLength);

#define FILE_MAP_WRITE SECTION_MAP_WRITE
#define FILE_MAP_READ SECTION_MAP_READ
#define FILE_MAP_ALL_ACCESS SECTION_ALL_ACCESS

// File mappings backed by the paging file (hFile INVALID_HANDLE_VALUE; mapped files are not
// offered: ERROR_NOT_SUPPORTED): dwMaximumSize zeroed bytes, flProtect PAGE_READWRITE or
// PAGE_READONLY. A named mapping lives in "\BaseNamedObjects" beside the events and mutexes
// (synchapi.h): creating a name that exists opens that mapping, whatever its size, and sets
// the last error to ERROR_ALREADY_EXISTS; a new one sets it to 0. The mapping lives while
// any handle or view of it does. Null with the last error set on failure.
HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                          DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                          LPCWSTR lpName);
// ERROR_FILE_NOT_FOUND for a name no mapping holds.
HANDLE OpenFileMappingW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// A view of the mapping from the offset (a multiple of 64 KiB, else ERROR_MAPPED_ALIGNMENT),
// dwNumberOfBytesToMap bytes (0: to the end). FILE_MAP_WRITE or FILE_MAP_ALL_ACCESS give a
// writable view, FILE_MAP_READ a read-only one (writing to it is an access violation). Null
// with the last error set on failure (ERROR_ACCESS_DENIED for a handle without the rights
// or a view that reaches past the mapping).
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
// ERROR_INVALID_ADDRESS for an address that is not the start of a view of this process.
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

namespace platform::win32 {

inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::size_t kAllocationGranularity = 65536;

// Where a range of virtual memory lives: its shared-memory file and the offset of the address.
struct VirtualBacking {
    void* base = nullptr; // the start of the range
    std::size_t size = 0;
    int fd = -1;
    std::size_t offset = 0; // of the asked address from the start
};

// The range that holds `address`; false when it lies in none.
bool FindVirtualBacking(const void* address, VirtualBacking* backing);

// Forgets every range a process allocated (its exit; the kernel has unmapped them already).
void ReleaseProcessMemory(PEPROCESS process);

} // namespace platform::win32
