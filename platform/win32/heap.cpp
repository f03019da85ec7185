#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/kernel/verifier.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/heapapi.h"
#include "platform/win32/winerror.h"

namespace {

using platform::kernel::VerifierStop;

// The one heap of the machine's processes: every live block with its size.
class Heap {
public:
    void* Allocate(SIZE_T size, bool zero) {
        void* block = std::malloc(size == 0 ? 1 : size);
        if (block == nullptr)
            return nullptr;
        if (zero)
            std::memset(block, 0, size);
        std::lock_guard lock(mutex_);
        blocks_[block] = size;
        return block;
    }

    void* Reallocate(void* block, SIZE_T size, bool zero, bool inPlace) {
        std::unique_lock lock(mutex_);
        const SIZE_T old = Live(block, "HeapReAlloc");
        if (inPlace) {
            if (size > old)
                return nullptr;
            blocks_[block] = size;
            return block;
        }
        lock.unlock();
        void* moved = std::malloc(size == 0 ? 1 : size);
        if (moved == nullptr)
            return nullptr;
        std::memcpy(moved, block, old < size ? old : size);
        if (zero && size > old)
            std::memset(static_cast<BYTE*>(moved) + old, 0, size - old);
        lock.lock();
        blocks_.erase(block);
        blocks_[moved] = size;
        lock.unlock();
        std::free(block);
        return moved;
    }

    void Free(void* block) {
        {
            std::lock_guard lock(mutex_);
            Live(block, "HeapFree");
            blocks_.erase(block);
        }
        std::free(block);
    }

    bool Size(const void* block, SIZE_T* size) {
        std::lock_guard lock(mutex_);
        const auto it = blocks_.find(block);
        if (it == blocks_.end())
            return false;
        *size = it->second;
        return true;
    }

private:
    SIZE_T Live(const void* block, const char* routine) const {
        const auto it = blocks_.find(block);
        if (it == blocks_.end())
            VerifierStop("HEAP_INVALID_BLOCK",
                         "%s of block %p, which is not a live heap block (freed twice?)", routine,
                         block);
        return it->second;
    }

    std::mutex mutex_;
    std::unordered_map<const void*, SIZE_T> blocks_;
};

Heap& ProcessHeap() {
    static Heap heap;
    return heap;
}

Heap* FromHandle(HANDLE handle, const char* routine) {
    if (handle != static_cast<HANDLE>(&ProcessHeap()))
        VerifierStop("HEAP_INVALID_HANDLE", "%s with heap handle %p, which is not a heap", routine,
                     handle);
    return &ProcessHeap();
}

} // namespace

HANDLE GetProcessHeap() {
    return &ProcessHeap();
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
    return FromHandle(hHeap, "HeapAlloc")->Allocate(dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0);
}

LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
    return FromHandle(hHeap, "HeapReAlloc")
        ->Reallocate(lpMem, dwBytes, (dwFlags & HEAP_ZERO_MEMORY) != 0,
                     (dwFlags & HEAP_REALLOC_IN_PLACE_ONLY) != 0);
}

BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
    Heap* heap = FromHandle(hHeap, "HeapFree");
    if (lpMem != nullptr)
        heap->Free(lpMem);
    return TRUE;
}

SIZE_T HeapSize(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem) {
    SIZE_T size;
    return FromHandle(hHeap, "HeapSize")->Size(lpMem, &size) ? size : static_cast<SIZE_T>(-1);
}

HLOCAL LocalAlloc(UINT uFlags, SIZE_T uBytes) {
    void* block = ProcessHeap().Allocate(uBytes, (uFlags & LMEM_ZEROINIT) != 0);
    if (block == nullptr)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return block;
}

HLOCAL LocalFree(HLOCAL hMem) {
    if (hMem != nullptr)
        ProcessHeap().Free(hMem);
    return nullptr;
}

LPVOID LocalLock(HLOCAL hMem) {
    return hMem;
}

BOOL LocalUnlock(HLOCAL hMem) {
    return FALSE; // a fixed block has no lock count
}
