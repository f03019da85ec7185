#include "driver/stream/stream_clock.h"

#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"

namespace {

constexpr ULONG kStartingPeriodMs = 40;
constexpr ULONG kRunningPeriodMs = 200;
constexpr LONG kPhaseBudgetMs = 4000;
// Running ticks after which the stream error counters are cleared once more.
constexpr ULONG kErrorClearTicks = 2;

} // namespace

StreamClock::StreamClock(KernelDriver* driver) : driver_(driver) {
    KeInitializeTimer(&timer_);
    KeInitializeDpc(&dpc_, Tick, this);
}

StreamClock::~StreamClock() {
    KeCancelTimer(&timer_);
    KeFlushQueuedDpcs();
    work_.CancelAndWait();
}

void StreamClock::ArmLocked(ULONG milliseconds) {
    armed_ = true;
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>(milliseconds) * 10000;
    KeSetTimer(&timer_, due, &dpc_);
}

NTSTATUS StreamClock::Start() {
    const KIRQL irql = driver_->LockSpin();
    if (phase_ != kClockIdle) {
        driver_->UnlockSpin(irql);
        return AsNtStatus(ZENTOR_STATUS_REJECTED);
    }
    if (!driver_->AnyStreamsPrepared()) {
        driver_->UnlockSpin(irql);
        return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    }
    driver_->ClearStreamErrorsLocked(kErrorClearTicks);
    phase_ = kClockInStarted;
    budget_ = kPhaseBudgetMs;
    period_ = kStartingPeriodMs;
    ArmLocked(period_);
    driver_->UnlockSpin(irql);
    return STATUS_SUCCESS;
}

void StreamClock::Stop() {
    const KIRQL irql = driver_->LockSpin();
    armed_ = false;
    KeCancelTimer(&timer_);
    phase_ = kClockIdle;
    driver_->UnlockSpin(irql);
}

ULONG StreamClock::Phase() {
    const KIRQL irql = driver_->LockSpin();
    const ULONG phase = phase_;
    driver_->UnlockSpin(irql);
    return phase;
}

VOID StreamClock::Tick(PKDPC, PVOID context, PVOID, PVOID) {
    auto* self = static_cast<StreamClock*>(context);
    KernelDriver* driver = self->driver_;
    const KIRQL irql = driver->LockSpin();
    if (!self->armed_) {
        driver->UnlockSpin(irql);
        return;
    }
    self->armed_ = false;
    switch (self->phase_) {
    case kClockInStarted:
    case kClockRunBit:
    case kClockRunBitSet:
    case kClockOutStarted:
        // Without streams to watch, each start-up phase is passed at its first tick.
        ++self->phase_;
        self->budget_ = kPhaseBudgetMs;
        break;
    case kClockContinuity:
        self->phase_ = kClockRunning;
        self->period_ = kRunningPeriodMs;
        // Queued with the control device's object; without one nothing is queued.
        if (PDEVICE_OBJECT device = driver->Control().DeviceObject())
            self->work_.Queue(device, Work, self, nullptr);
        break;
    case kClockRunning:
        driver->StreamErrorTickLocked();
        break;
    default:
        break;
    }
    if (self->phase_ != kClockIdle)
        self->ArmLocked(self->period_);
    driver->UnlockSpin(irql);
}

VOID StreamClock::Work(PDEVICE_OBJECT, PVOID context, PVOID) {
    auto* self = static_cast<StreamClock*>(context);
    KernelDriver* driver = self->driver_;
    driver->LockMutex();
    // A stop may have come while this waited for the mutex: then there is nothing to report.
    if (self->Phase() == kClockRunning)
        driver->CompleteRun(STATUS_SUCCESS);
    driver->UnlockMutex();
}
