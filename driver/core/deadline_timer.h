// A one-shot kernel timer with its DPC, armed for one deadline at a time and guarded by a lock
// of its owner. The DPC may run late: on another processor while the owner holds its lock, or
// after the timer was set again for something else. TakeDue tells it whether the arming it
// serves has come, so a DPC queued for an earlier arming never acts on a later one.
#pragma once

#include "platform/kernel/wdm.h"

class DeadlineTimer {
public:
    DeadlineTimer(PKDEFERRED_ROUTINE routine, PVOID context) {
        KeInitializeTimer(&timer_);
        KeInitializeDpc(&dpc_, routine, context);
    }
    DeadlineTimer(const DeadlineTimer&) = delete;
    DeadlineTimer& operator=(const DeadlineTimer&) = delete;

    // Under the owner's lock: armed for `milliseconds` from now (an earlier arming is
    // replaced).
    void Arm(ULONG milliseconds) {
        const LONGLONG due = static_cast<LONGLONG>(milliseconds) * 10000;
        deadline_ = KeQueryInterruptTime() + static_cast<ULONGLONG>(due);
        armed_ = true;
        LARGE_INTEGER dueTime;
        dueTime.QuadPart = -due;
        KeSetTimer(&timer_, dueTime, &dpc_);
    }
    // Under the owner's lock: nothing is due any more (a DPC already queued finds so).
    void Disarm() {
        armed_ = false;
        KeCancelTimer(&timer_);
    }
    // Under the owner's lock: disarmed, and a DPC still queued taken off the queue.
    void Withdraw() {
        Disarm();
        KeRemoveQueueDpc(&dpc_);
    }
    // In the DPC, under the owner's lock: true, once per arming, when its deadline has come.
    bool TakeDue() {
        if (!armed_ || KeQueryInterruptTime() < deadline_)
            return false;
        armed_ = false;
        return true;
    }

private:
    KTIMER timer_;
    KDPC dpc_;
    bool armed_ = false;
    ULONGLONG deadline_ = 0; // interrupt time at which the arming is due
};
