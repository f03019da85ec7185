// The scheduler's record of one registered thread. Its first member is the thread's
// dispatcher object, signalled when the thread exits, so a pointer to the record is a
// waitable object (the kernel's PKTHREAD). The wait state is guarded by the scheduler's lock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <type_traits>

#include "platform/sched/dispatcher.h"

namespace platform::sched {

class ThreadObject {
public:
    ThreadObject() = default;
    ThreadObject(const ThreadObject&) = delete;
    ThreadObject& operator=(const ThreadObject&) = delete;

    DispatcherHeader* Object() { return &header_; }
    ULONG Id() const { return id_; }
    const std::string& Name() const { return name_; }

    // Recorded only: the scheduler does not use priorities.
    int Priority() const { return priority_.load(std::memory_order_relaxed); }
    void SetPriority(int priority) { priority_.store(priority, std::memory_order_relaxed); }

    // An opaque slot for upper layers (the owning process).
    void* Context() const { return context_.load(std::memory_order_acquire); }
    void SetContext(void* context) { context_.store(context, std::memory_order_release); }

    ULONG ExitCode() const { return exitCode_.load(std::memory_order_acquire); }
    void SetExitCode(ULONG code) { exitCode_.store(code, std::memory_order_release); }

    // How the thread's body finished: returned, or ended where it was (Scheduler::EndHere:
    // its stack stays as it was and it never runs again). Published after the thread left
    // the scheduler; AwaitFinish blocks (outside the scheduler) until then.
    enum class Finish { Running, Returned, EndedHere };
    void PublishFinish(Finish finish);
    Finish AwaitFinish() const;

private:
    friend class Scheduler;
    friend class Thread;

    DispatcherHeader header_{};
    ULONG id_ = 0;
    std::string name_;
    std::atomic<int> priority_{0};
    std::atomic<void*> context_{nullptr};
    std::atomic<ULONG> exitCode_{0};
    Finish finish_ = Finish::Running; // under FinishGate()'s mutex

    // Mutants the thread holds (scheduler lock): abandoned when it ends.
    ListEntry mutants_{};

    // Wait state (scheduler lock).
    bool waiting_ = false;
    bool wakeHeld_ = false; // its wait is over; a HeldWakes holds back its start
    bool alertable_ = false;
    bool alerted_ = false;
    bool terminating_ = false;       // Scheduler::Terminate was called
    bool endsOnTermination_ = false; // the current wait ends when the thread is terminated
    WaitType waitType_ = WaitType::Any;
    WaitResult result_{};
    WaitBlock* blocks_ = nullptr;
    ULONG blockCount_ = 0;
    const char* reason_ = nullptr;
    TimerLink timeout_{};
    // RunFor/RunUntil: the thread waits for a quiescent point of the machine.
    bool observing_ = false;
    bool observeEach_ = false;
    LONGLONG observeLimit_ = 0;
    ULONGLONG seenGeneration_ = 0;
    std::condition_variable wake_;
};

// Where every thread publishes how it finished: one for the process, never freed, so that a
// thread ended where it was can stay blocked on it for good.
struct FinishGate {
    std::mutex mutex;
    std::condition_variable changed;
};
FinishGate& TheFinishGate();

// The record must be pointer-interconvertible with its header.
static_assert(std::is_standard_layout_v<ThreadObject>);

} // namespace platform::sched
