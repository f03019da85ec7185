/*
 * Keeps a simulated IRQL for each thread in a thread-local variable, starting at PASSIVE_LEVEL,
 * and stops through the verifier when a change goes the wrong way. A release with Wait TRUE goes
 * through BeginWaitNext, which leaves the thread at DISPATCH_LEVEL with the routine's name as a
 * marker. EndWaitNext must then run on the same thread to clear the marker and restore the saved
 * level.
 */
#include "platform/kernel/irql.h"

#include "platform/kernel/verifier.h"

namespace platform::kernel::detail {
thread_local constinit KIRQL tCurrentIrql = PASSIVE_LEVEL;
// Set between a release with Wait TRUE and the wait that must follow it.
thread_local constinit const char* tWaitNextFrom = nullptr;

// Copies the name before clearing the marker, since the message still needs it.
void StopWaitNotFollowed() {
    const char* routine = tWaitNextFrom;
    tWaitNextFrom = nullptr;
    VerifierStop("SET_EVENT_WAIT_NOT_FOLLOWED_BY_WAIT",
                 "%s was called with Wait TRUE and the thread went on without a KeWaitXxx call: it "
                 "still runs at DISPATCH_LEVEL with the dispatcher lock held",
                 routine);
}
} // namespace platform::kernel::detail

namespace {
using platform::kernel::detail::tCurrentIrql;
using platform::kernel::detail::tWaitNextFrom;
thread_local KIRQL tWaitNextIrql = PASSIVE_LEVEL;
} // namespace

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
    // An equal level passes: raising from 2 to 2 is legal and stores 2 in oldIrql.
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
// Sets the level in either direction, without the order checks of KeRaiseIrql and KeLowerIrql.
void SetCurrentIrql(KIRQL irql) {
    tCurrentIrql = irql;
}

KIRQL RequireAtMostDispatchLevel(const char* routine) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "%s at IRQL %u (at most DISPATCH_LEVEL)", routine,
                     irql);
    return irql;
}

void BeginWaitNext(const char* routine, KIRQL irql) {
    if (irql > APC_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL",
                     "%s with Wait TRUE at IRQL %u: a wait must follow, so at most APC_LEVEL",
                     routine, irql);
    // Entered with irql 1, the thread runs at DISPATCH_LEVEL until EndWaitNext puts 1 back.
    tWaitNextIrql = irql;
    tCurrentIrql = DISPATCH_LEVEL;
    tWaitNextFrom = routine;
}

void EndWaitNext() {
    // Without a marker tWaitNextIrql may be stale, so the current level stays untouched.
    if (tWaitNextFrom == nullptr)
        return;
    tWaitNextFrom = nullptr;
    tCurrentIrql = tWaitNextIrql;
}
} // namespace platform::kernel
