// The scheduler: the machine's one clock and the only place a thread of the machine blocks.
//
// Time is counted in 100 ns units from 0. In virtual mode it stands still while any
// registered thread runs and jumps to the earliest deadline when every registered thread is
// blocked in a scheduler wait, firing what is due then in deadline order (equal deadlines in
// arming order). One count of runnable threads is kept under the one lock; whoever wakes a
// thread counts it runnable at that moment, before it runs, so the machine never looks idle
// while a wake-up is on its way. Every registered thread blocked with no deadline is a
// deadlock; time stuck for several real seconds while threads run is a livelock; both are
// reported with each thread's wait and stop the process. In real mode the clock is the
// monotonic wall clock and a timer thread fires deadlines as they pass.
//
// Threads register through platform::sched::Thread; the thread that creates the scheduler
// registers as "main". One scheduler is current in a process at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/sched/dispatcher.h"
#include "platform/sched/thread_object.h"
#include "platform/sched/timer_queue.h"

namespace platform::sched {

inline constexpr LONGLONG kTicksPerMillisecond = 10'000;
inline constexpr LONGLONG kTicksPerSecond = 10'000'000;
inline constexpr ULONG kMaximumWaitObjects = 64;
// 2024-01-01 00:00:00 UTC in 100 ns units since 1601-01-01: the machine's default epoch.
inline constexpr LONGLONG kDefaultSystemTimeEpoch = 133'485'408'000'000'000LL;

enum class ClockMode { Virtual, Real };

struct ThreadReport {
    ULONG id;
    std::string name;
    bool blocked;
    std::string state; // "running", or what the thread waits for
};

class Scheduler {
public:
    using Guard = std::unique_lock<std::mutex>;

    explicit Scheduler(ClockMode mode = ClockMode::Virtual, std::string mainThreadName = "main");
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // The current scheduler, or null.
    static Scheduler* Current();
    // The calling thread's record, or null when the thread is not registered.
    static ThreadObject* CurrentThread();

    ClockMode Mode() const { return mode_; }
    // Scheduler time in 100 ns units.
    LONGLONG Now() const;
    // System time (100 ns since 1601) at scheduler time 0.
    LONGLONG SystemTimeEpoch() const { return epoch_.load(std::memory_order_relaxed); }
    void SetSystemTimeEpoch(LONGLONG epoch) { epoch_.store(epoch, std::memory_order_relaxed); }

    // Blocks the calling (registered) thread until the wait is satisfied, the absolute
    // deadline passes (none: no limit; at or before Now(): only a poll), or, when alertable,
    // the thread is alerted. `reason` names the wait in reports and must outlive it.
    // `endsOnTermination`: the wait of a program's thread in user mode, which Terminate ends
    // with WaitStatus::Terminated (and which a thread being ended cannot start).
    WaitResult Wait(std::span<DispatcherHeader* const> objects, WaitType type,
                    std::optional<LONGLONG> deadline, bool alertable, const char* reason,
                    bool endsOnTermination = false);
    WaitResult WaitOne(DispatcherHeader* object, std::optional<LONGLONG> deadline,
                       const char* reason, bool endsOnTermination = false);
    // Blocks until the deadline (a wait on nothing).
    WaitResult SleepUntil(LONGLONG deadline, bool alertable, const char* reason);
    // Ends an alertable wait of `thread` with WaitStatus::Alerted, or makes its next
    // alertable wait end so at once.
    void Alert(ThreadObject* thread);
    // Ends `thread`'s waits that end on termination, now and from now on: the upper layer
    // that sees WaitStatus::Terminated ends the thread where it is (EndHere). Other waits
    // (kernel-mode ones) are left to finish.
    void Terminate(ThreadObject* thread);
    bool Terminating(ThreadObject* thread);
    // Ends the calling thread where it is, as a thread terminated by another ends: it
    // leaves the scheduler as at exit (its object is signalled, its mutants abandoned), and
    // its body never resumes. The stack stays as it was and the system thread stays blocked
    // for good; its Thread detaches it instead of joining.
    [[noreturn]] void EndHere();

    // Object operations. Each returns the previous signal state where one is named.
    LONG SetEvent(Event* event);
    LONG ResetEvent(Event* event);
    LONG ReadState(const DispatcherHeader* object);
    // False (and nothing changed) when the calling thread does not own the mutant.
    bool ReleaseMutant(Mutant* mutant, LONG* previous);
    // A mutant whose memory goes (its object is deleted) leaves its owner's list.
    void RundownMutant(Mutant* mutant);
    // False (and nothing changed) when the count would exceed the limit.
    bool ReleaseSemaphore(Semaphore* semaphore, LONG adjustment, LONG* previous);
    // Signals a thread or process object for good (its exit).
    void SignalForever(DispatcherHeader* object);
    // Arms `timer` for the absolute deadline `due` (re-arming restarts it); `period` > 0
    // re-arms it that long after each expiry. `expire` runs at each expiry with the lock
    // held. A deadline not in the future expires at once. Returns whether it was armed.
    bool SetTimer(Timer* timer, LONGLONG due, LONGLONG period, TimerExpireRoutine expire,
                  void* context);
    bool CancelTimer(Timer* timer);

    // The one lock, for structures that live under it (the kernel's DPC and work queues),
    // and the operations that may be used while holding it.
    Guard Lock() { return Guard(mutex_); }
    LONG SetEventLocked(Event* event);
    bool ReleaseSemaphoreLocked(Semaphore* semaphore, LONG adjustment, LONG* previous);

    // Test driving (the calling thread must be registered). RunFor returns when the clock
    // has reached now + ms and every other thread is blocked. RunUntil evaluates `done` at
    // every quiescent point of the machine (only there, the first time too), before time
    // advances, and returns true with the clock at the first point where it holds, or false
    // at now + timeoutMs. `done` only looks: one that sets threads going (runs a program, say)
    // makes a new quiescent point each time, the clock never moves, and the watchdog stops the
    // machine; poll such a question with RunFor steps instead.
    void RunFor(LONGLONG ms);
    bool RunUntil(const std::function<bool()>& done, LONGLONG timeoutMs);

    // Hold points: HoldPoint(name) blocks a registered thread while a hold on `name` is
    // armed, counting as a scheduler wait without deadline, until ReleaseHold.
    void ArmHold(std::string_view name);
    void ReleaseHold(std::string_view name);
    ULONG HeldCount(std::string_view name);
    void Hold(const char* name);

    // Reports.
    std::vector<ThreadReport> Threads();
    std::string DescribeThreads();
    // What the scheduler still links inside [begin, begin + size): an armed timer, or an
    // object a thread waits on. Empty when nothing. Call with the lock held.
    std::string DescribeLiveObjectsLocked(const void* begin, std::size_t size) const;

    // Holds back the system wake-ups of the threads that the calling thread wakes while it
    // lives: each is counted runnable at once (the clock and every wait result are as without
    // it) but starts to run only when the holder lets it go: at ReleaseLocked, when the holder
    // blocks in a scheduler wait, or at the end of its life. The DPC thread holds the wakes of
    // one DPC routine, as a processor at DISPATCH_LEVEL runs no thread until its DPC is done.
    // A second holder on a thread that already has one holds nothing.
    class HeldWakes {
    public:
        explicit HeldWakes(Scheduler& scheduler);
        ~HeldWakes();
        HeldWakes(const HeldWakes&) = delete;
        HeldWakes& operator=(const HeldWakes&) = delete;
        // Lets the held threads run (call with the scheduler's lock held).
        void ReleaseLocked();

    private:
        friend class Scheduler;
        static constexpr unsigned kCapacity = 16; // more are woken at once
        Scheduler& scheduler_;
        bool active_;
        unsigned count_ = 0;
        ThreadObject* threads_[kCapacity];
    };

    // Livelock: virtual time unchanged this long (real time) while a thread runs.
    void SetLivelockTimeout(std::chrono::milliseconds timeout);

    // Used by platform::sched::Thread.
    void Register(ThreadObject* thread, std::string name);
    void Enter(ThreadObject* thread);
    void Exit(ThreadObject* thread);

private:
    struct HoldRecord {
        std::string name;
        bool armed = false;
        ULONG held = 0;
        Event released{};
    };

    ThreadObject* RequireSelf(const char* operation) const;
    WaitResult WaitLocked(Guard& guard, ThreadObject* self,
                          std::span<DispatcherHeader* const> objects, WaitType type,
                          std::optional<LONGLONG> deadline, bool alertable, const char* reason,
                          bool endsOnTermination);
    void Block(Guard& guard, ThreadObject* self);
    void Unwait(ThreadObject* thread, WaitResult result, bool countsAsActivity);
    // Applies the side effect of a satisfied wait on `object` by `thread`; true when the
    // object is a mutant its last owner left abandoned.
    static bool Satisfy(DispatcherHeader* object, ThreadObject* thread);
    // A thread ends: the mutants it holds are abandoned (their next taker is told); a kernel
    // mutex among them stops the machine.
    void AbandonMutantsLocked(ThreadObject* thread);
    void WaitTest(DispatcherHeader* object);
    bool AllSignalled(const ThreadObject* thread) const;
    void Quiesce();
    bool WakeObservers();
    void AdvanceClock();
    void FireDue();
    void Fire(TimerLink* link);
    void ExpireTimer(Timer* timer);
    void InsertTimer(TimerLink* link, LONGLONG due);
    void WaitQuiescent(LONGLONG limit, bool observeEach);
    LONGLONG NowLocked() const;
    std::string DescribeThreadLocked(const ThreadObject* thread) const;
    std::string DescribeThreadsLocked() const;
    [[noreturn]] void ReportDeadlock();
    HoldRecord* FindHold(std::string_view name);
    void RealTimerLoop();
    void WatchdogLoop();

    const ClockMode mode_;
    const std::chrono::steady_clock::time_point realStart_;
    std::atomic<LONGLONG> epoch_{kDefaultSystemTimeEpoch};

    mutable std::mutex mutex_;
    std::atomic<LONGLONG> now_{0}; // virtual mode; written under the lock
    ULONG runnable_ = 0;
    ULONG threadCount_ = 0;
    ULONG nextThreadId_ = 1;
    // Counts every wake-up and clock move: an observer that saw the machine quiescent at a
    // generation need not look again until it changes.
    ULONGLONG generation_ = 1;
    ULONG observers_ = 0;
    std::vector<ThreadObject*> threads_; // registered, in registration order
    TimerQueue timers_;
    std::list<HoldRecord> holds_;
    std::atomic<int> armedHolds_{0};
    std::unique_ptr<ThreadObject> main_;

    // Real mode: the thread that fires deadlines.
    std::condition_variable timerWake_;
    bool stopping_ = false;
    std::thread realTimer_;

    // Virtual mode: the livelock watchdog (not registered).
    std::mutex watchMutex_;
    std::condition_variable watchWake_;
    bool watchStop_ = false;
    std::chrono::milliseconds livelockTimeout_{20'000};
    std::thread watchdog_;
};

// Called by stand-in code at a named point where tests may hold a thread.
void HoldPoint(const char* name);

} // namespace platform::sched
