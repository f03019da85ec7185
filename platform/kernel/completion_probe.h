// An observer of completion routines for measurements (the benchmarks): told on the
// completing thread right before and right after each completion routine that
// IoCompleteRequest calls. None is installed unless a measurement asks for one.
#pragma once

#include "platform/kernel/irp.h"

namespace platform::kernel {

class CompletionProbe {
public:
    virtual ~CompletionProbe() = default;
    // `completed` is the stack location that just completed (the lower driver's, where the
    // routine was set), with its parameters as they were sent.
    virtual void BeforeRoutine(PIRP irp, PIO_STACK_LOCATION completed) = 0;
    virtual void AfterRoutine(PIRP irp, PIO_STACK_LOCATION completed) = 0;
};

// Installs the probe (null: none). The caller keeps it alive until it is removed and no
// completion is running any more.
void SetCompletionProbe(CompletionProbe* probe);
CompletionProbe* CurrentCompletionProbe();

} // namespace platform::kernel
