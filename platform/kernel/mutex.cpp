#include "platform/kernel/mutex.h"

#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"

using platform::kernel::CurrentScheduler;

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) {
    platform::sched::InitializeMutant(Mutex, Level, true);
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN Wait) {
    const KIRQL irql = platform::kernel::RequireAtMostDispatchLevel("KeReleaseMutex");
    LONG previous = 0;
    if (!CurrentScheduler().ReleaseMutant(Mutex, &previous)) {
        PKTHREAD owner = Mutex->Owner;
        platform::kernel::VerifierStop(
            "MUTEX_NOT_OWNED", "KeReleaseMutex on mutex %p, which is %s%s%s",
            static_cast<void*>(Mutex), owner ? "owned by thread \"" : "not owned",
            owner ? owner->Name().c_str() : "", owner ? "\"" : "");
    }
    if (Wait)
        platform::kernel::BeginWaitNext("KeReleaseMutex", irql);
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX Mutex) {
    return CurrentScheduler().ReadState(&Mutex->Header);
}
