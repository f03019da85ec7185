// Deferred work at PASSIVE_LEVEL: a wrapper over one system work item at a time, and a
// one-shot timer whose callback runs in such a work item.
#pragma once

#include "platform/kernel/wdm.h"

// The callback of a WorkItem or OneShotTimer, run at PASSIVE_LEVEL in a system worker thread.
typedef VOID WORK_CALLBACK(PDEVICE_OBJECT DeviceObject, PVOID Context, PVOID Argument);
using PWORK_CALLBACK = WORK_CALLBACK*;

// At most one system work item queued at a time; a request made while one is queued replaces
// the callback it will run. The idle event is clear while a work item is queued or running.
class WorkItem {
public:
    WorkItem();
    ~WorkItem() { CancelAndWait(); }
    WorkItem(const WorkItem&) = delete;
    WorkItem& operator=(const WorkItem&) = delete;

    // At or below DISPATCH_LEVEL. False when no system work item could be allocated (the
    // request is dropped).
    bool Queue(PDEVICE_OBJECT deviceObject, PWORK_CALLBACK callback, PVOID context, PVOID argument);
    // Withdraws a callback that has not run yet and waits until a running one has returned
    // and the run has let go of the object, so that the caller may free it (PASSIVE_LEVEL; at
    // once when nothing is queued or running).
    void CancelAndWait();
    // Withdraws a callback that has not run yet, without waiting (at or below DISPATCH_LEVEL).
    void Withdraw();
    bool Idle() { return KeReadStateEvent(&idle_) != 0; }

private:
    static IO_WORKITEM_ROUTINE Run;

    // A thread in CancelAndWait; its event (on its own stack) is set by the run that ends
    // the busy period, after that run released the lock: the last thing it touches.
    struct Waiter {
        KEVENT done;
        Waiter* next;
    };

    KSPIN_LOCK lock_;
    Waiter* waiters_ = nullptr;
    PIO_WORKITEM item_ = nullptr;
    PDEVICE_OBJECT deviceObject_ = nullptr;
    PWORK_CALLBACK callback_ = nullptr;
    PVOID context_ = nullptr;
    PVOID argument_ = nullptr;
    KEVENT idle_;
};

// Fires once after the armed time; its DPC hands the callback to a work item. Re-arming an
// armed timer restarts it. A firing whose work item cannot be allocated is lost.
class OneShotTimer {
public:
    OneShotTimer();
    ~OneShotTimer() { Cancel(); }
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // At or below DISPATCH_LEVEL.
    void Arm(ULONG milliseconds, PDEVICE_OBJECT deviceObject, PWORK_CALLBACK callback,
             PVOID context);
    // Stops the timer and withdraws every callback that has not started, without waiting:
    // safe under a lock that the callback itself takes.
    void Disarm();
    // Disarm, then wait until a callback that is running has returned (PASSIVE_LEVEL; never
    // while holding a lock the callback takes).
    void Cancel();
    bool Idle() { return work_.Idle(); }

private:
    static KDEFERRED_ROUTINE Expired;

    KTIMER timer_;
    KDPC dpc_;
    KSPIN_LOCK lock_;
    PDEVICE_OBJECT deviceObject_ = nullptr;
    PWORK_CALLBACK callback_ = nullptr;
    PVOID context_ = nullptr;
    WorkItem work_; // runs what the DPC took
};
