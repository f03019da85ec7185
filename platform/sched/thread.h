// A thread of the machine: a std::thread registered with the scheduler. The creator counts
// it runnable before it starts; its thread object is signalled when its body returns. The
// destructor joins it (through a scheduler wait when called by a registered thread, so
// virtual time keeps moving while the joiner waits).
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "platform/sched/scheduler.h"

namespace platform::sched {

class Thread {
public:
    Thread(Scheduler& scheduler, std::string name, std::function<void()> body, int priority = 0);
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits until the body has returned. Idempotent.
    void Join();
    ThreadObject& Object() { return object_; }

private:
    Scheduler& scheduler_;
    ThreadObject object_;
    std::thread thread_;
};

} // namespace platform::sched
