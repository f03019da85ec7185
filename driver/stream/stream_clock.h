// The stream clock: brings the isochronous streams of every streaming device up in phases,
// each allowed 4000 ms, from a periodic timer DPC (40 ms while starting, 200 ms once
// running) with a work item for the steps that need PASSIVE_LEVEL: the IN streams must
// deliver, the devices' run bits are set, the OUT streams start and must flow, the IN frame
// counters must be continuous, and only then does audio pass and the pended run complete.
// It owns the engine with the lists of streams.
#pragma once

#include "driver/core/work_item.h"
#include "driver/stream/stream_engine.h"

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
    explicit StreamClock(StreamHost* host);
    ~StreamClock();
    StreamClock(const StreamClock&) = delete;
    StreamClock& operator=(const StreamClock&) = delete;

    // Starts the IN streams and phase 1 (under the driver-wide mutex, after the devices'
    // streams were started). ZENTOR_STATUS_REJECTED unless idle, ZENTOR_STATUS_NOT_POSSIBLE
    // without IN streams, ZENTOR_STATUS_INTERNAL_ERROR for an IN stream that is not ready, or
    // the failure of the frame-number query; nothing stays started on failure.
    NTSTATUS Start();
    // Back to idle: the timer is cancelled, every stream stops. The caller then waits for the
    // work item with WaitForWorkItem before it stops the devices' streams.
    void Stop();
    // Withdraws a queued work item and waits until a running one has returned (PASSIVE_LEVEL;
    // never with the driver-wide mutex held: the work item takes it).
    void WaitForWorkItem() { work_.CancelAndWait(); }
    ULONG Phase();

    StreamEngine& Engine() { return engine_; }

private:
    static KDEFERRED_ROUTINE Tick;
    static WORK_CALLBACK Work;
    void ArmLocked(ULONG milliseconds);
    void QueueWorkLocked();
    // Moves to phase 7 when the phase's time is up, else counts the tick off the budget.
    void BudgetCheckLocked();
    void StopStreamsLocked();
    bool AllInDelivered() const;
    bool AllOutDelivered() const;
    bool AllInContinuous() const;
    // Phase 3: starts every OUT stream; false when one fails.
    bool StartOutStreamsLocked();

    StreamHost* host_;
    StreamEngine engine_;
    KTIMER timer_;
    KDPC dpc_;
    WorkItem work_;
    ULONG phase_ = kClockIdle;
    LONG budget_ = 0;
    ULONG period_ = 0;
    bool armed_ = false;
    ULONG errorClearCountdown_ = 0;
};
