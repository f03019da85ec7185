// Waiting for dispatcher objects. Time-outs are in 100 ns units: negative values are
// relative to now, positive ones absolute system times, zero a poll (the only wait allowed
// at DISPATCH_LEVEL); a null time-out waits without limit.
#pragma once

#include <optional>

#include "platform/kernel/dispatcher_objects.h"
#include "platform/kernel/kernel_types.h"
#include "platform/kernel/ntstatus.h"

// STATUS_WAIT_0 + index of the satisfying object, STATUS_TIMEOUT or STATUS_ALERTED.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
// A wait for any satisfies with the lowest signalled index and consumes only that object;
// a wait for all satisfies (and consumes) all of them at once.
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                  KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout,
                                  PKWAIT_BLOCK WaitBlockArray);
// STATUS_SUCCESS after the interval, STATUS_ALERTED when an alertable delay is alerted.
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                PLARGE_INTEGER Interval);
// The calling thread's record, or null for a thread outside the machine.
PKTHREAD KeGetCurrentThread();

namespace platform::kernel {
// The scheduler deadline of a kernel time-out (see above); none for a null time-out.
std::optional<LONGLONG> DeadlineFromTimeout(const LARGE_INTEGER* timeout);
} // namespace platform::kernel
