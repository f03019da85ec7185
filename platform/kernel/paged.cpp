#include "platform/kernel/paged.h"

#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {

void RequireResidentAtDispatchLevel(const void* address, SIZE_T length, const char* routine) {
    const KIRQL irql = KeGetCurrentIrql();
    Kernel* kernel = Kernel::TryCurrent();
    if (kernel == nullptr)
        return;
    PoolTracker::PagedHit hit;
    if (kernel->Pool().FindPaged(address, length, &hit))
        VerifierStop("PAGED_POOL_AT_DISPATCH_LEVEL",
                     "%s touches %p, inside paged pool block %p (tag '%s', %zu bytes), at IRQL %u",
                     routine, address, hit.start, PoolTagName(hit.tag).c_str(), hit.size, irql);
}

void CheckPagedCode(const char* function) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > APC_LEVEL)
        VerifierStop("PAGED_CODE_ABOVE_APC_LEVEL", "pageable routine %s runs at IRQL %u", function,
                     irql);
}

} // namespace platform::kernel
