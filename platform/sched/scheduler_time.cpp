// The scheduler's clock: timers, the virtual-time advance at quiescent points, test driving,
// the real-mode timer thread and the livelock watchdog.
#include <algorithm>

#include "platform/kernel/verifier.h"
#include "platform/sched/scheduler.h"

namespace platform::sched {
namespace {

using Ticks = std::chrono::duration<LONGLONG, std::ratio<1, kTicksPerSecond>>;

} // namespace

// Needs no lock in either mode. The acquire load pairs with the release store in AdvanceClock.
LONGLONG Scheduler::Now() const {
    if (mode_ == ClockMode::Real)
        return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now() - realStart_)
            .count();
    return now_.load(std::memory_order_acquire);
}

// In real mode time moves on even while the lock is held, so two calls may differ; code that needs
// one consistent moment keeps the value in a local.
LONGLONG Scheduler::NowLocked() const {
    return Now();
}

// In real mode RealTimerLoop may be asleep and must look at the queue again. Virtual mode needs no
// wake, since AdvanceClock reads the queue itself.
void Scheduler::InsertTimer(TimerLink* link, LONGLONG due) {
    if (timers_.Insert(link, due) && mode_ == ClockMode::Real)
        timerWake_.notify_one();
}

bool Scheduler::SetTimer(Timer* timer, LONGLONG due, LONGLONG period, TimerExpireRoutine expire,
                         void* context) {
    Guard guard(mutex_);
    if (!IsValidObject(&timer->Header) || timer->Link.Kind != TimerLinkKind::Timer)
        kernel::VerifierStop("INVALID_DISPATCHER_OBJECT",
                             "a timer at %p is set without being initialised",
                             static_cast<void*>(timer));
    // The old deadline goes first, so arming again replaces it. The result tells whether the timer
    // was armed before this call, not whether it is now.
    const bool wasArmed = timers_.Remove(&timer->Link);
    timer->Header.SignalState = 0;
    timer->Period = std::max<LONGLONG>(period, 0);
    timer->Expire = expire;
    timer->Context = context;
    const LONGLONG now = NowLocked();
    if (due <= now) {
        // ExpireTimer counts the period from Link.Due, so an overdue start is moved up to now:
        // with now 500, due 200 and period 100 the next expiry is at 600, not 300. The expire
        // routine runs inside this call, under the lock.
        timer->Link.Due = now;
        ExpireTimer(timer);
    } else {
        InsertTimer(&timer->Link, due);
    }
    return wasArmed;
}

bool Scheduler::CancelTimer(Timer* timer) {
    Guard guard(mutex_);
    return timers_.Remove(&timer->Link);
}

void Scheduler::ExpireTimer(Timer* timer) {
    // The next deadline is counted from the one that passed, not from the current time, so late
    // firing does not drift: due 1000, period 100, fired at 1030, gives 1100. If several periods
    // were missed, FireDue fires them one after another.
    const LONGLONG due = timer->Link.Due;
    timer->Header.SignalState = 1;
    WaitTest(&timer->Header);
    if (timer->Period > 0)
        InsertTimer(&timer->Link, due + timer->Period);
    // The periodic timer is already armed again here. The routine runs with the lock held, so it
    // must keep to the operations meant for that and not call those that take the lock.
    if (timer->Expire != nullptr)
        timer->Expire(*this, timer, timer->Context);
}

void Scheduler::Fire(TimerLink* link) {
    switch (link->Kind) {
    case TimerLinkKind::Timer:
        ExpireTimer(static_cast<Timer*>(link->Owner));
        break;
    case TimerLinkKind::ThreadTimeout:
        Unwait(static_cast<ThreadObject*>(link->Owner), {WaitStatus::Timeout, 0}, true);
        break;
    case TimerLinkKind::ObserverLimit:
        // Virtual time: the observer is woken once the machine is quiescent again.
        if (mode_ == ClockMode::Real)
            Unwait(static_cast<ThreadObject*>(link->Owner), {WaitStatus::Timeout, 0}, true);
        break;
    case TimerLinkKind::None:
        break;
    }
}

void Scheduler::FireDue() {
    // The queue is asked again after each firing, so a deadline inserted by a firing and already
    // due goes off in the same pass.
    while (TimerLink* link = timers_.PopDue(NowLocked()))
        Fire(link);
}

void Scheduler::AdvanceClock() {
    // The queue must not be empty; Quiesce checks that before calling. A deadline already behind
    // the clock fires without moving it back.
    const LONGLONG due = timers_.First()->Due;
    if (due > now_.load(std::memory_order_relaxed))
        now_.store(due, std::memory_order_release);
    // Makes this a new point for observers that look at each one, even if the firing wakes no
    // thread.
    ++generation_;
    FireDue();
}

// Every registered thread is blocked: let observers look, else move the clock to the next
// deadline, until some thread can run.
void Scheduler::Quiesce() {
    if (mode_ == ClockMode::Real)
        return;
    // Firing a deadline may wake nobody, as with a timer no thread waits on, so this repeats until
    // a thread is runnable. Observers come before the clock moves, so they see the state at the
    // current time.
    while (runnable_ == 0) {
        if (observers_ > 0 && WakeObservers())
            return;
        if (timers_.Empty())
            ReportDeadlock();
        AdvanceClock();
    }
}

bool Scheduler::WakeObservers() {
    const LONGLONG now = NowLocked();
    bool woke = false;
    for (ThreadObject* thread : threads_) {
        if (!thread->observing_ || !thread->waiting_)
            continue;
        // RunFor's observer wakes only at its limit. RunUntil's also wakes once per generation;
        // without the comparison a condition that stays false would be looked at forever at the
        // same point and the clock would never advance.
        if (now >= thread->observeLimit_ ||
            (thread->observeEach_ && thread->seenGeneration_ != generation_)) {
            thread->seenGeneration_ = generation_;
            Unwait(thread, {WaitStatus::Satisfied, 0}, false);
            woke = true;
        }
    }
    return woke;
}

// For virtual mode and a registered thread only; both callers check this first. The fields are
// filled in and the observer counted before Block, because WakeObservers relies on them once the
// machine is quiescent.
void Scheduler::WaitQuiescent(LONGLONG limit, bool observeEach) {
    ThreadObject* self = CurrentThread();
    Guard guard(mutex_);
    self->observing_ = true;
    self->observeEach_ = observeEach;
    self->observeLimit_ = limit;
    self->blocks_ = nullptr;
    self->blockCount_ = 0;
    self->waitType_ = WaitType::Any;
    self->alertable_ = false;
    self->reason_ = observeEach ? "RunUntil" : "RunFor";
    self->waiting_ = true;
    ++observers_;
    // The queued limit makes the clock stop exactly there, and WakeObservers then does the waking.
    // A limit already reached needs no link: RunFor(0) returns at the next quiescent point with
    // the clock unmoved.
    if (limit > NowLocked()) {
        self->timeout_.Kind = TimerLinkKind::ObserverLimit;
        self->timeout_.Owner = self;
        InsertTimer(&self->timeout_, limit);
    }
    Block(guard, self);
    --observers_;
    self->observing_ = false;
}

void Scheduler::RunFor(LONGLONG ms) {
    RequireSelf("RunFor");
    const LONGLONG limit = Now() + std::max<LONGLONG>(ms, 0) * kTicksPerMillisecond;
    if (mode_ == ClockMode::Real) {
        // Real mode only sleeps; it does not wait for the other threads to block.
        SleepUntil(limit, false, "RunFor");
        return;
    }
    WaitQuiescent(limit, false);
}

bool Scheduler::RunUntil(const std::function<bool()>& done, LONGLONG timeoutMs) {
    ThreadObject* self = RequireSelf("RunUntil");
    const LONGLONG limit = Now() + std::max<LONGLONG>(timeoutMs, 0) * kTicksPerMillisecond;
    if (mode_ == ClockMode::Real) {
        for (;;) {
            // The condition is tested before the time, so it gets one look even with a timeout of
            // 0 and a last one at the limit. Between looks the thread sleeps 1 ms, or less if the
            // limit is nearer.
            if (done())
                return true;
            const LONGLONG now = Now();
            if (now >= limit)
                return false;
            SleepUntil(std::min(now + kTicksPerMillisecond, limit), false, "RunUntil");
        }
    }
    {
        Guard guard(mutex_);
        self->seenGeneration_ = 0; // generations start at 1: look at the next quiescent point
    }
    // `done` is only ever looked at with every other thread blocked: a state it sees while
    // threads still run (a flag set just before a wait) could be one they have not finished.
    for (;;) {
        WaitQuiescent(limit, true);
        // The lock is not held here, so the condition may call scheduler operations that take it.
        if (done())
            return true;
        if (Now() >= limit)
            return false;
    }
}

void Scheduler::RealTimerLoop() {
    Guard guard(mutex_);
    while (!stopping_) {
        // The first deadline is read afresh after every wake, since the queue may have changed
        // while the wait had released the lock. A spurious wake-up does no harm.
        TimerLink* first = timers_.First();
        if (first == nullptr) {
            timerWake_.wait(guard);
        } else if (first->Due <= NowLocked()) {
            FireDue();
        } else {
            timerWake_.wait_until(guard, realStart_ + Ticks(first->Due));
        }
    }
}

void Scheduler::SetLivelockTimeout(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(watchMutex_);
        livelockTimeout_ = timeout;
    }
    // The watchdog may be in a sleep sized for the old timeout; waking it makes it work out a new
    // step.
    watchWake_.notify_all();
}

// Holds watchMutex_ while taking mutex_, so code that holds mutex_ must not take watchMutex_.
void Scheduler::WatchdogLoop() {
    std::unique_lock lock(watchMutex_);
    LONGLONG lastNow = Now();
    auto lastMove = std::chrono::steady_clock::now();
    while (!watchStop_) {
        // Samples eight times per timeout within 5 to 500 ms: a timeout of 20,000 ms gives 2,500,
        // cut to 500, and one of 80 ms gives 10.
        const auto step = std::clamp(livelockTimeout_ / 8, std::chrono::milliseconds(5),
                                     std::chrono::milliseconds(500));
        watchWake_.wait_for(lock, step);
        if (watchStop_)
            break;
        const LONGLONG now = Now();
        const auto real = std::chrono::steady_clock::now();
        bool running;
        {
            Guard guard(mutex_);
            running = runnable_ > 0;
        }
        // A moved clock or a machine with no runnable thread starts the measurement again, so a
        // livelock is reported only if every sample over the whole timeout found neither.
        if (now != lastNow || !running) {
            lastNow = now;
            lastMove = real;
            continue;
        }
        if (real - lastMove >= livelockTimeout_) {
            const auto stuckMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(real - lastMove).count();
            Guard guard(mutex_);
            kernel::VerifierStop(
                "SCHEDULER_LIVELOCK",
                "virtual time has stood at %lld.%07lld s for %lld ms of real time while threads "
                "run\n%s",
                static_cast<long long>(now / kTicksPerSecond),
                static_cast<long long>(now % kTicksPerSecond), static_cast<long long>(stuckMs),
                DescribeThreadsLocked().c_str());
        }
    }
}

} // namespace platform::sched
