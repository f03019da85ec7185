// Pool memory under four-character tags. Nonpaged pool may be used at DISPATCH_LEVEL,
// paged pool only below it. Blocks are not zeroed.
#pragma once

#include "platform/kernel/kernel_types.h"

enum POOL_TYPE {
    NonPagedPool = 0,
    NonPagedPoolExecute = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
    NonPagedPoolNx = 512,
    NonPagedPoolNxCacheAligned = 516,
};

// Null when the pool cannot satisfy the request (or a fault is armed for the tag).
PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag);
// Freeing with another tag than the allocation's stops the machine.
VOID ExFreePoolWithTag(PVOID P, ULONG Tag);
VOID ExFreePool(PVOID P);
