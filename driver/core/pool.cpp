#include "driver/core/pool.h"

PVOID AllocateZeroed(SIZE_T size, ULONG tag) {
    PVOID block = ExAllocatePoolWithTag(NonPagedPoolNx, size, tag);
    if (block != nullptr)
        RtlZeroMemory(block, size);
    return block;
}

void PoolAllocated::operator delete(void* block) noexcept {
    if (block != nullptr)
        ExFreePool(block);
}

void PoolAllocated::operator delete(void* block, ULONG) noexcept {
    if (block != nullptr)
        ExFreePool(block);
}
