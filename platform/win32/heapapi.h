// The process heap and local memory. Blocks are tracked, so freeing a block that is not live
// (freed twice, or never allocated here) is a verifier stop, as a heap verifier reports it.
#pragma once

#include "platform/win32/minwinbase.h"

#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008
#define HEAP_REALLOC_IN_PLACE_ONLY 0x00000010

#define LMEM_FIXED 0x0000
#define LMEM_MOVEABLE 0x0002
#define LMEM_ZEROINIT 0x0040
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
#define LHND (LMEM_MOVEABLE | LMEM_ZEROINIT)

HANDLE GetProcessHeap();
// Null when the memory cannot be had (the last error is not set, as documented).
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// Grown memory is zeroed with HEAP_ZERO_MEMORY; HEAP_REALLOC_IN_PLACE_ONLY fails unless the
// block keeps its address.
LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// (SIZE_T)-1 for a block that is not live.
SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);

// Local memory comes from the process heap; a moveable block's handle is its address.
HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes);
// Null on success, the block on failure.
HLOCAL LocalFree(HLOCAL hMem);
LPVOID LocalLock(HLOCAL hMem);
BOOL LocalUnlock(HLOCAL hMem);
