// The system work queue and its worker threads. The queue lives under the scheduler's
// lock; the workers wait on a semaphore that counts queued items.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/workitem.h"
#include "platform/sched/scheduler.h"
#include "platform/sched/thread.h"

namespace platform::kernel {

class WorkQueue {
public:
    WorkQueue(sched::Scheduler& scheduler, unsigned threads);
    ~WorkQueue();
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Stops the thread(s); queued entries are dropped. Idempotent.
    void Stop();

    // Queues an item for a worker; once stopped, drops it (it stays unqueued).
    void Queue(IO_WORKITEM* item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE type,
               PVOID context);
    bool IsQueued(const IO_WORKITEM* item);
    // Queued work items inside [begin, begin + size); with the scheduler's lock held.
    std::string DescribeQueuedLocked(const void* begin, SIZE_T size) const;

private:
    void Run();

    sched::Scheduler& scheduler_;
    LIST_ENTRY queue_{};
    sched::Semaphore ready_{}; // one count per queued item
    bool stop_ = false;
    std::vector<std::unique_ptr<sched::Thread>> threads_;
};

} // namespace platform::kernel
