#include "platform/kernel/wait.h"

#include <algorithm>
#include <limits>

#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/spinlock.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {
namespace {

// The rules of a kernel wait: no mutex under a spin lock, nothing but a poll at
// DISPATCH_LEVEL.
void CheckWait(std::span<sched::DispatcherHeader* const> objects, const LARGE_INTEGER* timeout,
               const char* routine) {
    for (sched::DispatcherHeader* object : objects) {
        if (object == nullptr)
            VerifierStop("INVALID_DISPATCHER_OBJECT", "%s on a null object", routine);
        if (object->Type == sched::ObjectType::Mutant && SpinLocksHeld() > 0)
            VerifierStop("MUTEX_UNDER_SPIN_LOCK",
                         "%s waits for a kernel mutex while holding %d spin lock(s)", routine,
                         SpinLocksHeld());
    }
    const bool poll = timeout != nullptr && timeout->QuadPart == 0;
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL && !poll)
        VerifierStop("WAIT_AT_DISPATCH_LEVEL", "%s at IRQL %u with %s time-out", routine,
                     KeGetCurrentIrql(), timeout == nullptr ? "no" : "a non-zero");
}

NTSTATUS ToStatus(sched::WaitResult result, const char* routine) {
    switch (result.status) {
    case sched::WaitStatus::Satisfied:
        return STATUS_WAIT_0 + static_cast<NTSTATUS>(result.index);
    case sched::WaitStatus::Timeout:
        return STATUS_TIMEOUT;
    case sched::WaitStatus::Alerted:
        return STATUS_ALERTED;
    case sched::WaitStatus::Abandoned:
        return STATUS_ABANDONED_WAIT_0 + static_cast<NTSTATUS>(result.index);
    case sched::WaitStatus::Terminated: // a user-mode wait of a thread being ended
        return STATUS_USER_APC;
    case sched::WaitStatus::Invalid:
        break;
    }
    VerifierStop("INVALID_WAIT", "%s names object %lu twice in a wait for all", routine,
                 static_cast<unsigned long>(result.index));
}

} // namespace

std::optional<LONGLONG> DeadlineFromTimeout(const LARGE_INTEGER* timeout) {
    if (timeout == nullptr)
        return std::nullopt;
    sched::Scheduler& scheduler = CurrentScheduler();
    const LONGLONG now = scheduler.Now();
    const LONGLONG value = timeout->QuadPart;
    if (value >= 0) // absolute system time; 0 and past times are polls
        return std::max(value - scheduler.SystemTimeEpoch(), now);
    const LONGLONG interval = value == std::numeric_limits<LONGLONG>::min()
                                  ? std::numeric_limits<LONGLONG>::max()
                                  : -value;
    return interval > std::numeric_limits<LONGLONG>::max() - now
               ? std::numeric_limits<LONGLONG>::max()
               : now + interval;
}

} // namespace platform::kernel

using namespace platform::kernel;
namespace sched = platform::sched;

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    return KeWaitForMultipleObjects(1, &Object, WaitAny, WaitReason, WaitMode, Alertable, Timeout,
                                    nullptr);
}

NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType, KWAIT_REASON,
                                  KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray) {
    EndWaitNext(); // a release with Wait TRUE before this wait: back to its IRQL
    const char* routine = Count == 1 && WaitBlockArray == nullptr ? "KeWaitForSingleObject"
                                                                  : "KeWaitForMultipleObjects";
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS)
        VerifierStop("MAXIMUM_WAIT_OBJECTS_EXCEEDED", "%s on %lu objects", routine,
                     static_cast<unsigned long>(Count));
    if (Count > THREAD_WAIT_OBJECTS && WaitBlockArray == nullptr)
        VerifierStop("MAXIMUM_WAIT_OBJECTS_EXCEEDED",
                     "%s on %lu objects without a wait block array", routine,
                     static_cast<unsigned long>(Count));
    sched::DispatcherHeader* objects[MAXIMUM_WAIT_OBJECTS];
    for (ULONG i = 0; i < Count; ++i)
        objects[i] = static_cast<sched::DispatcherHeader*>(Object[i]);
    const std::span<sched::DispatcherHeader* const> span(objects, Count);
    CheckWait(span, Timeout, routine);
    sched::Scheduler& scheduler = CurrentScheduler();
    // A user-mode wait ends when its thread is terminated (STATUS_USER_APC); the thread then
    // ends on its way back to user mode.
    const auto result =
        scheduler.Wait(span, WaitType == WaitAll ? sched::WaitType::All : sched::WaitType::Any,
                       DeadlineFromTimeout(Timeout), Alertable != FALSE, routine,
                       WaitMode == UserMode);
    return ToStatus(result, routine);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN Alertable, PLARGE_INTEGER Interval) {
    if (KeGetCurrentIrql() > APC_LEVEL)
        VerifierStop("WAIT_AT_DISPATCH_LEVEL", "KeDelayExecutionThread at IRQL %u",
                     KeGetCurrentIrql());
    if (Interval == nullptr)
        VerifierStop("INVALID_WAIT", "KeDelayExecutionThread without an interval");
    const auto result = CurrentScheduler().SleepUntil(*DeadlineFromTimeout(Interval),
                                                      Alertable != FALSE, "KeDelayExecutionThread");
    return result.status == sched::WaitStatus::Alerted ? STATUS_ALERTED : STATUS_SUCCESS;
}

PKTHREAD KeGetCurrentThread() {
    return sched::Scheduler::CurrentThread();
}
