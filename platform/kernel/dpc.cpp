#include "platform/kernel/dpc.h"

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/kernel.h"

VOID KeInitializeDpc(PRKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext) {
    Dpc->Type = platform::kernel::kDpcObjectType;
    Dpc->Importance = 1;
    Dpc->Number = 0;
    Dpc->DpcListEntry = {};
    Dpc->DeferredRoutine = DeferredRoutine;
    Dpc->DeferredContext = DeferredContext;
    Dpc->SystemArgument1 = nullptr;
    Dpc->SystemArgument2 = nullptr;
    Dpc->DpcData = nullptr;
    Dpc->Sequence = 0;
    Dpc->Owner = platform::kernel::CurrentDriver();
}

BOOLEAN KeInsertQueueDpc(PRKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2) {
    return platform::kernel::Kernel::Current().Dpcs().Insert(Dpc, SystemArgument1, SystemArgument2)
               ? TRUE
               : FALSE;
}

BOOLEAN KeRemoveQueueDpc(PRKDPC Dpc) {
    return platform::kernel::Kernel::Current().Dpcs().Remove(Dpc) ? TRUE : FALSE;
}

VOID KeFlushQueuedDpcs() {
    platform::kernel::Kernel::Current().Dpcs().Flush();
}
