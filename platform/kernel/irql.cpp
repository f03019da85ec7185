#include "platform/kernel/irql.h"

#include "platform/kernel/verifier.h"

namespace {
thread_local KIRQL tCurrentIrql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() {
    return tCurrentIrql;
}

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    if (newIrql < tCurrentIrql)
        platform::kernel::VerifierStop("IRQL_NOT_GREATER_OR_EQUAL",
                                       "KeRaiseIrql to %u from the higher IRQL %u", newIrql,
                                       tCurrentIrql);
    *oldIrql = tCurrentIrql;
    tCurrentIrql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
    if (newIrql > tCurrentIrql)
        platform::kernel::VerifierStop("IRQL_NOT_LESS_OR_EQUAL",
                                       "KeLowerIrql to %u from the lower IRQL %u", newIrql,
                                       tCurrentIrql);
    tCurrentIrql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    return old;
}

namespace platform::kernel {
void SetCurrentIrql(KIRQL irql) {
    tCurrentIrql = irql;
}
} // namespace platform::kernel
