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
        object_.PublishFinish(ThreadObject::Finish::Returned);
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
    // A thread ended where it was never returns: its system thread is let go.
    if (object_.AwaitFinish() == ThreadObject::Finish::EndedHere)
        thread_.detach();
    else
        thread_.join();
}

} // namespace platform::sched
