#include "platform/kernel/mutex.h"

#include "platform/kernel/kernel.h"
#include "platform/kernel/verifier.h"

using platform::kernel::CurrentScheduler;

VOID KeInitializeMutex(PRKMUTEX Mutex, ULONG Level) {
    platform::sched::InitializeMutant(Mutex, Level);
}

LONG KeReleaseMutex(PRKMUTEX Mutex, BOOLEAN) {
    LONG previous = 0;
    if (!CurrentScheduler().ReleaseMutant(Mutex, &previous)) {
        PKTHREAD owner = Mutex->Owner;
        platform::kernel::VerifierStop(
            "MUTEX_NOT_OWNED", "KeReleaseMutex on mutex %p, which is %s%s%s",
            static_cast<void*>(Mutex), owner ? "owned by thread \"" : "not owned",
            owner ? owner->Name().c_str() : "", owner ? "\"" : "");
    }
    return previous;
}

LONG KeReadStateMutex(PRKMUTEX Mutex) {
    return CurrentScheduler().ReadState(&Mutex->Header);
}
