// The run-and-wait requests that wait for the streams to come up: each is pended with a
// cancel routine and completed exactly once, by the streams' result, a newer streaming
// command, the cleanup of its handle or its cancellation.
#pragma once

#include "platform/kernel/wdm.h"

class PendedRequests {
public:
    PendedRequests();
    PendedRequests(const PendedRequests&) = delete;
    PendedRequests& operator=(const PendedRequests&) = delete;

    // Marks the request pending and keeps it; one cancelled already is completed with
    // STATUS_CANCELLED. Returns STATUS_PENDING (the dispatcher leaves it uncompleted).
    NTSTATUS Pend(PIRP irp);
    // Completes the oldest request whose cancel routine could still be withdrawn with
    // `status` and 0 bytes (at most one per call; those being cancelled are left to their
    // cancel routines). Whether one was completed.
    bool CompleteOne(NTSTATUS status);
    // Completes with STATUS_CANCELLED every request issued on `file` whose cancel routine
    // could still be withdrawn.
    void CancelFileRequests(PFILE_OBJECT file);
    // Requests kept, waiting or being cancelled.
    LONG Count();

private:
    static DRIVER_CANCEL Cancel;
    // Under the lock: the request off the waiting list if its cancel routine could be
    // withdrawn (else it moves to the cancelling list and null is returned).
    PIRP Withdraw(PIRP irp);

    KSPIN_LOCK lock_;
    LIST_ENTRY waiting_;
    LIST_ENTRY cancelling_;
    LONG count_ = 0;
};
