// The stream clock: brings the streams of every streaming device up in phases, driven by a
// periodic timer DPC with a work item for the steps that need PASSIVE_LEVEL, and completes the
// pended run-and-wait request when they run.
//
// Reduced: until the isochronous engine exists there are no streams to watch. The clock walks
// through the start-up phases one timer tick (40 ms) at a time, reaches phase 6 (running) and
// lets its work item complete the run; it needs a streaming device whose streams are prepared
// to start. The per-transfer cycle and the run-bit write come with the engine.
#pragma once

#include "driver/core/work_item.h"

class KernelDriver;

// Start-up phases.
enum : ULONG {
    kClockIdle = 0,
    kClockInStarted = 1,
    kClockRunBit = 2,
    kClockRunBitSet = 3,
    kClockOutStarted = 4,
    kClockContinuity = 5,
    kClockRunning = 6,
    kClockFailed = 7,
};

class StreamClock {
public:
    explicit StreamClock(KernelDriver* driver);
    ~StreamClock();
    StreamClock(const StreamClock&) = delete;
    StreamClock& operator=(const StreamClock&) = delete;

    // Under the driver-wide mutex: ZENTOR_STATUS_REJECTED unless idle, ZENTOR_STATUS_NOT_POSSIBLE
    // without streams; clears the stream error counters and starts phase 1.
    NTSTATUS Start();
    // Back to idle (phase 0): the timer is cancelled and a queued or running work item finds
    // nothing to do. Its caller waits for the work item with WaitForWorkItem.
    void Stop();
    // Withdraws a queued work item and waits until a running one has returned (PASSIVE_LEVEL;
    // never with the driver-wide mutex held: the work item takes it).
    void WaitForWorkItem() { work_.CancelAndWait(); }
    ULONG Phase();

private:
    static KDEFERRED_ROUTINE Tick;
    static WORK_CALLBACK Work;
    void ArmLocked(ULONG milliseconds);

    KernelDriver* driver_;
    KTIMER timer_;
    KDPC dpc_;
    WorkItem work_;
    ULONG phase_ = kClockIdle;
    LONG budget_ = 0;
    ULONG period_ = 0;
    bool armed_ = false;
};
