// What the stream clock and the engine need of the driver around them: the driver-wide locks
// and stream error counters, a device object for work items, the devices' run bits and the
// completion of the pended run. The driver-wide object provides it.
#pragma once

#include "platform/kernel/wdm.h"
#include "zentor_records.h"

class StreamHost {
public:
    virtual KIRQL LockSpin() = 0;
    virtual void UnlockSpin(KIRQL irql) = 0;
    virtual void LockMutex() = 0;
    virtual void UnlockMutex() = 0;
    // Under the spin lock.
    virtual ZENTOR_STREAM_ERROR_COUNTERS& StreamErrorsLocked() = 0;
    // The device object work items are queued with; null when there is none.
    virtual PDEVICE_OBJECT WorkDevice() = 0;
    // PASSIVE_LEVEL, mutex held: sets the streaming bit of every streaming device whose
    // streams are set up; the first failure (ZENTOR_STATUS_OBJECT_NOT_FOUND for no device).
    virtual NTSTATUS SetRunBits() = 0;
    // PASSIVE_LEVEL, mutex held: the verdict on the pended run.
    virtual void CompleteRun(NTSTATUS status) = 0;

protected:
    ~StreamHost() = default;
};
