#include "platform/kernel/driver_scope.h"

#include "platform/kernel/mdl.h"
#include "platform/kernel/pool_tracker.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/xstate.h"

namespace platform::kernel {
namespace {
thread_local PDRIVER_OBJECT tDriver = nullptr;
} // namespace

PDRIVER_OBJECT CurrentDriver() {
    return tDriver;
}

DriverScope::DriverScope(PDRIVER_OBJECT driver)
    : previous_(tDriver), savesAtEntry_(ExtendedStateSavesOutstanding()) {
    tDriver = driver;
    SetCurrentPoolOwner(driver);
}

DriverScope::~DriverScope() {
    const NTSTATUS raised = PendingRaisedStatus();
    if (raised != STATUS_SUCCESS && tDriver != previous_)
        VerifierStop("KMODE_EXCEPTION_NOT_HANDLED",
                     "a driver routine returned with exception 0x%08X raised and not handled",
                     static_cast<unsigned>(raised));
    const ULONG saves = ExtendedStateSavesOutstanding();
    if (saves > savesAtEntry_)
        VerifierStop("XSTATE_SAVE_OUTSTANDING_AT_RETURN",
                     "a driver routine returned with %u extended processor state save(s) it made "
                     "still outstanding",
                     static_cast<unsigned>(saves - savesAtEntry_));
    tDriver = previous_;
    SetCurrentPoolOwner(previous_);
}

} // namespace platform::kernel
