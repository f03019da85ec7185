#include "platform/sched/thread.h"

#include "platform/kernel/verifier.h"

namespace platform::sched {

Thread::Thread(Scheduler& scheduler, std::string name, std::function<void()> body, int priority)
    : scheduler_(scheduler) {
    object_.SetPriority(priority);
    scheduler_.Register(&object_, std::move(name));
    thread_ = std::thread([this, body = std::move(body)] {
        scheduler_.Enter(&object_);
        body();
        scheduler_.Exit(&object_);
    });
}

Thread::~Thread() {
    Join();
}

void Thread::Join() {
    if (!thread_.joinable())
        return;
    ThreadObject* caller = Scheduler::CurrentThread();
    if (caller == &object_)
        kernel::VerifierStop("THREAD_JOINS_ITSELF", "thread \"%s\" waits for its own exit",
                             object_.Name().c_str());
    if (caller != nullptr)
        scheduler_.WaitOne(object_.Object(), std::nullopt, "thread exit");
    thread_.join();
}

} // namespace platform::sched
