// The machine's DPC queue and the thread that runs it. The queue lives under the
// scheduler's lock, so timer expiries (which run under it) can queue DPCs directly.
#pragma once

#include <optional>
#include <string>

#include "platform/kernel/dpc.h"
#include "platform/sched/scheduler.h"
#include "platform/sched/thread.h"

namespace platform::kernel {

class DpcQueue {
public:
    explicit DpcQueue(sched::Scheduler& scheduler);
    ~DpcQueue();
    DpcQueue(const DpcQueue&) = delete;
    DpcQueue& operator=(const DpcQueue&) = delete;

    // Stops the thread(s); queued entries are dropped. Idempotent.
    void Stop();

    bool Insert(KDPC* dpc, PVOID argument1, PVOID argument2);
    // The same with the scheduler's lock held (from a timer expiry).
    bool InsertLocked(KDPC* dpc, PVOID argument1, PVOID argument2);
    bool Remove(KDPC* dpc);
    void Flush();
    // Queued DPCs inside [begin, begin + size), described; with the scheduler's lock held.
    std::string DescribeQueuedLocked(const void* begin, SIZE_T size) const;

private:
    void Run();
    bool FlushedLocked(ULONGLONG target) const;

    sched::Scheduler& scheduler_;
    LIST_ENTRY queue_{};
    sched::Event ready_{};    // synchronization: DPCs queued, or stop
    sched::Event progress_{}; // notification: a DPC ran or was removed
    ULONGLONG inserted_ = 0;  // sequence of the latest queued DPC
    ULONGLONG running_ = 0;   // sequence of the DPC running now, 0 when none
    bool stop_ = false;
    std::optional<sched::Thread> thread_;
};

} // namespace platform::kernel
