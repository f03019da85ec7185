/*
 * Brings the isochronous streams up in phases and reports the outcome to the host. A one-shot
 * timer runs Tick, which checks the current phase under the host's spin lock and rearms the timer.
 * Steps that need the host's mutex are queued to Work, which sets the run bits, reports success,
 * or stops everything and reports failure. The phases run in order: input started, run bit, run
 * bit set, output started, continuity, running. A wait that exhausts its budget leads to the
 * failed phase, and Stop returns to idle from any phase.
 */
#include "driver/stream/stream_clock.h"

#include "driver/core/status.h"

namespace {

// Ticks are close together while starting, so phases follow each other quickly, and sparser once
// running.
constexpr ULONG kStartingPeriodMs = 40;
constexpr ULONG kRunningPeriodMs = 200;
// The budget is renewed for each waiting phase; it does not cover the whole startup.
constexpr LONG kPhaseBudgetMs = 4000;
// Running ticks after which the stream error counters are cleared once more.
constexpr ULONG kErrorClearTicks = 2;

} // namespace

StreamClock::StreamClock(StreamHost* host) : host_(host), engine_(host) {
    KeInitializeTimer(&timer_);
    KeInitializeDpc(&dpc_, Tick, this);
}

StreamClock::~StreamClock() {
    // Cancelling does not recall a DPC that is already queued, so the queue is flushed next. A
    // tick can queue work, so the work item is waited for last.
    KeCancelTimer(&timer_);
    KeFlushQueuedDpcs();
    work_.CancelAndWait();
}

void StreamClock::ArmLocked(ULONG milliseconds) {
    armed_ = true;
    LARGE_INTEGER due;
    // A negative due time is relative, in units of 100 ns: 40 ms becomes -400000. The timer fires
    // once per arming.
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    KeSetTimer(&timer_, due, &dpc_);
}

void StreamClock::QueueWorkLocked() {
    // Without a device object nothing is queued; the budget check moves the phase on.
    if (PDEVICE_OBJECT device = host_->WorkDevice())
        work_.Queue(device, Work, this, nullptr);
}

ULONG StreamClock::Phase() {
    const KIRQL irql = host_->LockSpin();
    const ULONG phase = phase_;
    host_->UnlockSpin(irql);
    return phase;
}

NTSTATUS StreamClock::Start() {
    const KIRQL irql = host_->LockSpin();
    if (phase_ != kClockIdle) {
        host_->UnlockSpin(irql);
        return AsNtStatus(ZENTOR_STATUS_REJECTED);
    }
    if (!engine_.HasInStreams()) {
        host_->UnlockSpin(irql);
        return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    }
    // Errors are cleared here but not counted until the clock has been running for a while, so
    // startup disturbances stay out of the statistics.
    host_->StreamErrorsLocked() = {};
    engine_.SetCountErrorsLocked(false);
    engine_.CheckVectorUnitLocked();
    errorClearCountdown_ = kErrorClearTicks;
    engine_.SetDataLocked(false);
    engine_.SetAsioOnLocked(false);
    engine_.ChooseDrivingLocked();
    // Every input stream is prepared before the first is submitted, so a failure here leaves
    // nothing in flight and the phase still idle.
    for (IsoInStream* in = engine_.FirstIn(); in != nullptr; in = engine_.NextIn(in)) {
        const NTSTATUS status = in->StartLocked();
        if (!NT_SUCCESS(status)) {
            // The streams started so far give their prepared transfers back.
            for (IsoInStream* s = engine_.FirstIn(); s != in; s = engine_.NextIn(s))
                s->AbandonStartLocked();
            host_->UnlockSpin(irql);
            return status;
        }
    }
    phase_ = kClockInStarted;
    budget_ = kPhaseBudgetMs;
    period_ = kStartingPeriodMs;
    ArmLocked(period_);
    host_->UnlockSpin(irql);
    for (IsoInStream* in = engine_.FirstIn(); in != nullptr; in = engine_.NextIn(in))
        in->SubmitQueued();
    return STATUS_SUCCESS;
}

void StreamClock::StopStreamsLocked() {
    // Data and ASIO are switched off before the streams are abandoned.
    engine_.SetDataLocked(false);
    engine_.SetAsioOnLocked(false);
    for (IsoOutStream* out = engine_.FirstOut(); out != nullptr; out = engine_.NextOut(out))
        out->AbandonStartLocked();
    for (IsoInStream* in = engine_.FirstIn(); in != nullptr; in = engine_.NextIn(in)) {
        in->AbandonStartLocked();
        in->ClearReceiverLocked();
    }
}

void StreamClock::Stop() {
    const KIRQL irql = host_->LockSpin();
    // A tick may already be queued or waiting for the spin lock. It finds armed_ false and returns
    // without touching the phase or rearming.
    armed_ = false;
    KeCancelTimer(&timer_);
    phase_ = kClockIdle;
    StopStreamsLocked();
    host_->UnlockSpin(irql);
}

bool StreamClock::AllInDelivered() const {
    for (IsoInStream* in = engine_.FirstIn(); in != nullptr; in = engine_.NextIn(in))
        if (in->PacketsCompleted() < 2ull * in->PacketsPerTransfer())
            return false;
    return true;
}

// True when there are no output streams, so an input-only device passes the output phase on its
// first check.
bool StreamClock::AllOutDelivered() const {
    for (IsoOutStream* out = engine_.FirstOut(); out != nullptr; out = engine_.NextOut(out))
        if (out->PacketsCompleted() < 2ull * out->PacketsPerTransfer())
            return false;
    return true;
}

bool StreamClock::AllInContinuous() const {
    for (IsoInStream* in = engine_.FirstIn(); in != nullptr; in = engine_.NextIn(in))
        if (in->ReceiverState() != kReceiverContinuous)
            return false;
    return true;
}

bool StreamClock::StartOutStreamsLocked() {
    for (IsoOutStream* out = engine_.FirstOut(); out != nullptr; out = engine_.NextOut(out)) {
        // An output stream takes its start frame from its partner input, so one without a partner
        // fails the startup. Streams already started are given back when Work calls Stop.
        const IsoStream* in = out->Partner();
        if (in == nullptr || !NT_SUCCESS(out->StartLocked(in->NextStartFrame())))
            return false;
    }
    return true;
}

void StreamClock::BudgetCheckLocked() {
    // The test comes before the subtraction: with 4000 ms and 40 ms ticks, the 100th check brings
    // the budget to 0 and the 101st fails, after about 4040 ms.
    if (budget_ <= 0) {
        phase_ = kClockFailed;
        QueueWorkLocked();
    } else {
        budget_ -= static_cast<LONG>(period_);
    }
}

VOID StreamClock::Tick(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<StreamClock*>(context);
    StreamHost* host = self->host_;
    const KIRQL irql = host->LockSpin();
    if (!self->armed_) {
        host->UnlockSpin(irql);
        return;
    }
    // Cleared for the tick that has just fired; ArmLocked sets it again below unless the phase is
    // idle.
    self->armed_ = false;
    bool submitOut = false;
    switch (self->phase_) {
    case kClockInStarted:
        if (self->AllInDelivered()) {
            self->phase_ = kClockRunBit;
            self->budget_ = kPhaseBudgetMs;
            self->QueueWorkLocked();
        } else {
            self->BudgetCheckLocked();
        }
        break;
    case kClockRunBit:
        // Work moves this phase on once the run bits are set; the tick merely limits how long that
        // may take.
        self->BudgetCheckLocked();
        break;
    case kClockRunBitSet:
        if (!self->StartOutStreamsLocked()) {
            self->phase_ = kClockFailed;
            self->QueueWorkLocked();
        } else {
            self->phase_ = kClockOutStarted;
            self->budget_ = kPhaseBudgetMs;
            submitOut = true;
        }
        break;
    case kClockOutStarted:
        if (self->AllOutDelivered()) {
            // Frames are exchanged from now on; audio waits for continuous counters.
            self->engine_.SetActiveLocked(true);
            self->phase_ = kClockContinuity;
            self->budget_ = kPhaseBudgetMs;
        } else {
            self->BudgetCheckLocked();
        }
        break;
    case kClockContinuity:
        if (self->AllInContinuous()) {
            self->engine_.SetDataLocked(true);
            self->engine_.SetAsioOnLocked(true);
            self->phase_ = kClockRunning;
            // The longer period applies from the rearming at the end of this same tick.
            self->period_ = kRunningPeriodMs;
            self->QueueWorkLocked();
        } else {
            self->BudgetCheckLocked();
        }
        break;
    case kClockRunning:
        // At 200 ms a tick, the second running tick, about 400 ms in, clears the errors and turns
        // counting on. The countdown then stays at 0, so this happens once per start.
        if (self->errorClearCountdown_ > 0 && --self->errorClearCountdown_ == 0) {
            host->StreamErrorsLocked() = {};
            self->engine_.SetCountErrorsLocked(true);
        }
        break;
    default:
        break;
    }
    if (self->phase_ != kClockIdle)
        self->ArmLocked(self->period_);
    host->UnlockSpin(irql);
    // Submission waits for the spin lock to be released, as in Start; the local flag carries the
    // decision across the unlock.
    if (submitOut)
        self->engine_.SubmitOut();
}

VOID StreamClock::Work(PDEVICE_OBJECT, PVOID context, PVOID) {
    auto* self = static_cast<StreamClock*>(context);
    StreamHost* host = self->host_;
    host->LockMutex();
    // The phase is read when the work runs, not when it was queued, so a stop in between ends in
    // the default case.
    switch (self->Phase()) {
    case kClockRunBit: {
        // SetRunBits is called with the mutex held but not the spin lock, which is why the phase
        // is checked again afterwards.
        const NTSTATUS status = host->SetRunBits();
        const KIRQL irql = host->LockSpin();
        if (self->phase_ == kClockRunBit) { // a stop may have come meanwhile
            if (NT_SUCCESS(status)) {
                self->phase_ = kClockRunBitSet;
            } else {
                self->phase_ = kClockFailed;
                // Failure is handled by a further run of this routine, which finds kClockFailed
                // and takes that case.
                self->QueueWorkLocked();
            }
        }
        host->UnlockSpin(irql);
        break;
    }
    case kClockRunning:
        host->CompleteRun(STATUS_SUCCESS);
        break;
    case kClockFailed:
        // Stop comes before the report, so the clock is idle again when the host learns of the
        // failure.
        self->Stop();
        host->CompleteRun(AsNtStatus(ZENTOR_STATUS_STREAMS_STARTUP_FAILED));
        break;
    default:
        break; // stopped meanwhile: nothing to report
    }
    host->UnlockMutex();
}
