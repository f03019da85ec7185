#include "platform/kernel/paged.h"

#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {

namespace {

[[noreturn, gnu::cold, gnu::noinline]] void
StopPagedAtDispatchLevel(const char* routine, const void* address,
                         const PoolTracker::PagedHit& hit) {
    VerifierStop("PAGED_POOL_AT_DISPATCH_LEVEL",
                 "%s touches %p, inside paged pool block %p (tag '%s', %zu bytes), at IRQL %u",
                 routine, address, hit.start, PoolTagName(hit.tag).c_str(), hit.size,
                 KeGetCurrentIrql());
}

} // namespace

void RequireResidentAtDispatchLevel(const void* address, SIZE_T length, const char* routine) {
    Kernel* kernel = Kernel::TryCurrent();
    if (kernel == nullptr)
        return;
    PoolTracker::PagedHit hit;
    if (kernel->Pool().FindPaged(address, length, &hit)) [[unlikely]]
        StopPagedAtDispatchLevel(routine, address, hit);
}

void CheckPagedCode(const char* function) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > APC_LEVEL && VerifierAudits())
        VerifierStop("PAGED_CODE_ABOVE_APC_LEVEL", "pageable routine %s runs at IRQL %u", function,
                     irql);
}

} // namespace platform::kernel
