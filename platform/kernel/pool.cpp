#include "platform/kernel/pool.h"

#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"

namespace {

using platform::kernel::Kernel;
using platform::kernel::VerifierStop;

bool IsPaged(POOL_TYPE type) {
    return (type & 1) != 0;
}

void Free(PVOID pointer, const ULONG* tag, const char* routine) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "%s at IRQL %u", routine, irql);
    Kernel& kernel = Kernel::Current();
    const auto block = kernel.Pool().Take(pointer, tag, irql >= DISPATCH_LEVEL, routine);
    kernel.CheckFreedBlock(pointer, block.size);
    kernel.Pool().Release(pointer, block);
}

} // namespace

PVOID ExAllocatePoolWithTag(POOL_TYPE PoolType, SIZE_T NumberOfBytes, ULONG Tag) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "ExAllocatePoolWithTag at IRQL %u", irql);
    if (IsPaged(PoolType) && irql >= DISPATCH_LEVEL)
        VerifierStop("PAGED_POOL_AT_DISPATCH_LEVEL",
                     "ExAllocatePoolWithTag of paged pool (tag '%s', %zu bytes) at IRQL %u",
                     platform::kernel::PoolTagName(Tag).c_str(), NumberOfBytes, irql);
    return Kernel::Current().Pool().Allocate(NumberOfBytes, Tag, IsPaged(PoolType),
                                             irql >= DISPATCH_LEVEL);
}

VOID ExFreePoolWithTag(PVOID P, ULONG Tag) {
    Free(P, &Tag, "ExFreePoolWithTag");
}

VOID ExFreePool(PVOID P) {
    Free(P, nullptr, "ExFreePool");
}
