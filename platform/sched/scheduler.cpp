// The scheduler's threads, waits and object operations.
#include "platform/sched/scheduler.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "platform/kernel/verifier.h"

namespace platform::sched {
namespace {

thread_local ThreadObject* tSelf = nullptr;
thread_local Scheduler::HeldWakes* tHeldWakes = nullptr;
std::atomic<Scheduler*> gCurrent{nullptr};

WaitBlock* BlockOf(ListEntry* entry) {
    return ListContainer<WaitBlock>(entry, offsetof(WaitBlock, Link));
}

// Whether a wait by `thread` on `object` could be satisfied now.
bool SignalledFor(const DispatcherHeader* object, const ThreadObject* thread) {
    if (object->Type == ObjectType::Mutant)
        return object->SignalState > 0 || reinterpret_cast<const Mutant*>(object)->Owner == thread;
    return object->SignalState > 0;
}

void RequireObject(const DispatcherHeader* object, const char* operation) {
    if (!IsValidObject(object))
        kernel::VerifierStop("INVALID_DISPATCHER_OBJECT",
                             "%s on %p, which is not an initialised dispatcher object", operation,
                             static_cast<const void*>(object));
}

// Stops unless `object` is initialised and of one of the `kinds`.
void RequireKind(const DispatcherHeader* object, std::initializer_list<ObjectType> kinds,
                 const char* operation) {
    RequireObject(object, operation);
    for (ObjectType kind : kinds)
        if (object->Type == kind)
            return;
    kernel::VerifierStop("OBJECT_TYPE_MISMATCH", "%s on a %s at %p", operation,
                         ObjectTypeName(object->Type), static_cast<const void*>(object));
}

constexpr std::initializer_list<ObjectType> kEvents = {ObjectType::NotificationEvent,
                                                       ObjectType::SynchronizationEvent};

Mutant* MutantOfLink(ListEntry* link) {
    return ListContainer<Mutant>(link, offsetof(Mutant, OwnerLink));
}

WaitStatus SatisfiedStatus(bool abandoned) {
    return abandoned ? WaitStatus::Abandoned : WaitStatus::Satisfied;
}

} // namespace

bool Scheduler::Satisfy(DispatcherHeader* object, ThreadObject* thread) {
    switch (object->Type) {
    case ObjectType::SynchronizationEvent:
    case ObjectType::SynchronizationTimer:
        object->SignalState = 0;
        break;
    case ObjectType::Semaphore:
        --object->SignalState;
        break;
    case ObjectType::Mutant: {
        auto* mutant = reinterpret_cast<Mutant*>(object);
        if (object->SignalState == 1) // taken now: it joins the owner's list
            ListInsertTail(&thread->mutants_, &mutant->OwnerLink);
        --object->SignalState;
        mutant->Owner = thread;
        if (mutant->Abandoned) {
            mutant->Abandoned = FALSE;
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void Scheduler::AbandonMutantsLocked(ThreadObject* thread) {
    while (!ListIsEmpty(&thread->mutants_)) {
        Mutant* mutant = MutantOfLink(ListRemoveHead(&thread->mutants_));
        ListInit(&mutant->OwnerLink);
        if (mutant->Kernel)
            kernel::VerifierStop("THREAD_TERMINATE_HELD_MUTEX",
                                 "thread \"%s\" ends while it holds kernel mutex %p",
                                 thread->name_.c_str(), static_cast<void*>(mutant));
        mutant->Owner = nullptr;
        mutant->Header.SignalState = 1;
        mutant->Abandoned = TRUE;
        WaitTest(&mutant->Header);
    }
}

void Scheduler::RundownMutant(Mutant* mutant) {
    Guard guard(mutex_);
    RequireKind(&mutant->Header, {ObjectType::Mutant}, "run down mutant");
    if (mutant->Owner != nullptr) {
        ListRemove(&mutant->OwnerLink);
        ListInit(&mutant->OwnerLink);
        mutant->Owner = nullptr;
        mutant->Header.SignalState = 1;
    }
}

Scheduler::Scheduler(ClockMode mode, std::string mainThreadName)
    : mode_(mode), realStart_(std::chrono::steady_clock::now()) {
    if (tSelf != nullptr)
        kernel::VerifierStop("SCHEDULER_THREAD_REGISTERED",
                             "thread \"%s\" creates a scheduler but is already registered",
                             tSelf->Name().c_str());
    Scheduler* expected = nullptr;
    if (!gCurrent.compare_exchange_strong(expected, this))
        kernel::VerifierStop("SCHEDULER_ALREADY_ACTIVE",
                             "a second scheduler was created while one is active");
    main_ = std::make_unique<ThreadObject>();
    Register(main_.get(), std::move(mainThreadName));
    Enter(main_.get());
    if (mode_ == ClockMode::Real)
        realTimer_ = std::thread([this] { RealTimerLoop(); });
    else
        watchdog_ = std::thread([this] { WatchdogLoop(); });
}

Scheduler::~Scheduler() {
    {
        Guard guard(mutex_);
        if (threadCount_ > 1)
            kernel::VerifierStop("SCHEDULER_THREADS_ALIVE",
                                 "the scheduler is destroyed while threads are registered\n%s",
                                 DescribeThreadsLocked().c_str());
        stopping_ = true;
    }
    timerWake_.notify_all();
    if (realTimer_.joinable())
        realTimer_.join();
    {
        std::lock_guard lock(watchMutex_);
        watchStop_ = true;
    }
    watchWake_.notify_all();
    if (watchdog_.joinable())
        watchdog_.join();
    {
        Guard guard(mutex_);
        threads_.clear();
        threadCount_ = 0;
        runnable_ = 0;
    }
    if (tSelf == main_.get())
        tSelf = nullptr;
    gCurrent.store(nullptr);
}

Scheduler* Scheduler::Current() {
    return gCurrent.load(std::memory_order_acquire);
}

ThreadObject* Scheduler::CurrentThread() {
    return tSelf;
}

ThreadObject* Scheduler::RequireSelf(const char* operation) const {
    if (tSelf == nullptr)
        kernel::VerifierStop("SCHEDULER_UNREGISTERED_THREAD",
                             "%s called by a thread that is not registered with the scheduler",
                             operation);
    return tSelf;
}

void Scheduler::Register(ThreadObject* thread, std::string name) {
    Guard guard(mutex_);
    thread->id_ = nextThreadId_++;
    thread->name_ = std::move(name);
    InitializeHeader(&thread->header_, ObjectType::Thread, 0);
    thread->header_.Name = thread->name_.c_str();
    ListInit(&thread->mutants_);
    threads_.push_back(thread);
    ++threadCount_;
    ++runnable_; // counted before it starts, so time cannot pass it by
    ++generation_;
}

void Scheduler::Enter(ThreadObject* thread) {
    tSelf = thread;
}

void Scheduler::Exit(ThreadObject* thread) {
    Guard guard(mutex_);
    AbandonMutantsLocked(thread);
    thread->header_.SignalState = 1;
    WaitTest(&thread->header_);
    threads_.erase(std::find(threads_.begin(), threads_.end(), thread));
    --threadCount_;
    --runnable_;
    ++generation_;
    tSelf = nullptr;
    if (runnable_ == 0)
        Quiesce();
}

WaitResult Scheduler::Wait(std::span<DispatcherHeader* const> objects, WaitType type,
                           std::optional<LONGLONG> deadline, bool alertable, const char* reason,
                           bool endsOnTermination) {
    ThreadObject* self = RequireSelf(reason);
    Guard guard(mutex_);
    return WaitLocked(guard, self, objects, type, deadline, alertable, reason, endsOnTermination);
}

WaitResult Scheduler::WaitOne(DispatcherHeader* object, std::optional<LONGLONG> deadline,
                              const char* reason, bool endsOnTermination) {
    return Wait(std::span<DispatcherHeader* const>(&object, 1), WaitType::Any, deadline, false,
                reason, endsOnTermination);
}

WaitResult Scheduler::SleepUntil(LONGLONG deadline, bool alertable, const char* reason) {
    return Wait({}, WaitType::Any, deadline, alertable, reason);
}

WaitResult Scheduler::WaitLocked(Guard& guard, ThreadObject* self,
                                 std::span<DispatcherHeader* const> objects, WaitType type,
                                 std::optional<LONGLONG> deadline, bool alertable,
                                 const char* reason, bool endsOnTermination) {
    const std::size_t count = objects.size();
    if (count > kMaximumWaitObjects)
        return {WaitStatus::Invalid, 0};
    for (DispatcherHeader* object : objects)
        RequireObject(object, reason);
    if (type == WaitType::All)
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t j = i + 1; j < count; ++j)
                if (objects[i] == objects[j])
                    return {WaitStatus::Invalid, static_cast<ULONG>(j)};
    // A thread being ended takes nothing more (no event consumed, no mutex taken).
    if (endsOnTermination && self->terminating_)
        return {WaitStatus::Terminated, 0};

    if (type == WaitType::Any) {
        for (std::size_t i = 0; i < count; ++i)
            if (SignalledFor(objects[i], self))
                return {SatisfiedStatus(Satisfy(objects[i], self)), static_cast<ULONG>(i)};
    } else if (count > 0 && std::all_of(objects.begin(), objects.end(),
                                        [self](auto* o) { return SignalledFor(o, self); })) {
        bool abandoned = false;
        for (DispatcherHeader* object : objects)
            abandoned = Satisfy(object, self) || abandoned;
        return {SatisfiedStatus(abandoned), 0};
    }
    if (alertable && self->alerted_) {
        self->alerted_ = false;
        return {WaitStatus::Alerted, 0};
    }
    if (deadline && *deadline <= NowLocked())
        return {WaitStatus::Timeout, 0};

    WaitBlock blocks[kMaximumWaitObjects];
    for (std::size_t i = 0; i < count; ++i) {
        blocks[i].Thread = self;
        blocks[i].Object = objects[i];
        blocks[i].Index = static_cast<ULONG>(i);
        ListInsertTail(&objects[i]->WaitListHead, &blocks[i].Link);
    }
    self->blocks_ = blocks;
    self->blockCount_ = static_cast<ULONG>(count);
    self->waitType_ = type;
    self->alertable_ = alertable;
    self->endsOnTermination_ = endsOnTermination;
    self->reason_ = reason;
    self->waiting_ = true;
    if (deadline) {
        self->timeout_.Kind = TimerLinkKind::ThreadTimeout;
        self->timeout_.Owner = self;
        InsertTimer(&self->timeout_, *deadline);
    }
    Block(guard, self);
    return self->result_;
}

void Scheduler::Block(Guard& guard, ThreadObject* self) {
    // A holder lets its threads go before it blocks, and holds none of the wakes made while
    // it is blocked (its own among them).
    HeldWakes* held = tHeldWakes;
    tHeldWakes = nullptr;
    if (held != nullptr)
        held->ReleaseLocked();
    --runnable_;
    if (runnable_ == 0)
        Quiesce();
    self->wake_.wait(guard, [self] { return !self->waiting_ && !self->wakeHeld_; });
    tHeldWakes = held;
}

void Scheduler::Unwait(ThreadObject* thread, WaitResult result, bool countsAsActivity) {
    for (ULONG i = 0; i < thread->blockCount_; ++i)
        ListRemove(&thread->blocks_[i].Link);
    thread->blocks_ = nullptr;
    thread->blockCount_ = 0;
    timers_.Remove(&thread->timeout_);
    thread->result_ = result;
    thread->waiting_ = false;
    ++runnable_;
    if (countsAsActivity)
        ++generation_;
    HeldWakes* held = tHeldWakes;
    if (held != nullptr && &held->scheduler_ == this && held->count_ < HeldWakes::kCapacity) {
        thread->wakeHeld_ = true;
        held->threads_[held->count_++] = thread;
        return;
    }
    thread->wake_.notify_one();
}

Scheduler::HeldWakes::HeldWakes(Scheduler& scheduler)
    : scheduler_(scheduler), active_(tHeldWakes == nullptr) {
    if (active_)
        tHeldWakes = this;
}

Scheduler::HeldWakes::~HeldWakes() {
    if (!active_)
        return;
    tHeldWakes = nullptr;
    if (count_ > 0) {
        Guard guard(scheduler_.mutex_);
        ReleaseLocked();
    }
}

void Scheduler::HeldWakes::ReleaseLocked() {
    // A held thread cannot leave its wait before this, so its record is still alive.
    for (unsigned i = 0; i < count_; ++i) {
        threads_[i]->wakeHeld_ = false;
        threads_[i]->wake_.notify_one();
    }
    count_ = 0;
}

bool Scheduler::AllSignalled(const ThreadObject* thread) const {
    for (ULONG i = 0; i < thread->blockCount_; ++i)
        if (!SignalledFor(thread->blocks_[i].Object, thread))
            return false;
    return true;
}

// Wakes the waiters that `object` can satisfy now, in the order they started waiting.
void Scheduler::WaitTest(DispatcherHeader* object) {
    ListEntry* head = &object->WaitListHead;
    ListEntry* entry = head->Flink;
    while (entry != head) {
        WaitBlock* block = BlockOf(entry);
        ThreadObject* thread = block->Thread;
        if (!SignalledFor(object, thread)) {
            entry = entry->Flink;
            continue;
        }
        if (thread->waitType_ == WaitType::Any) {
            const bool abandoned = Satisfy(object, thread);
            Unwait(thread, {SatisfiedStatus(abandoned), block->Index}, true);
        } else if (AllSignalled(thread)) {
            bool abandoned = false;
            for (ULONG i = 0; i < thread->blockCount_; ++i)
                abandoned = Satisfy(thread->blocks_[i].Object, thread) || abandoned;
            Unwait(thread, {SatisfiedStatus(abandoned), 0}, true);
        } else {
            entry = entry->Flink;
            continue;
        }
        entry = head->Flink; // the list changed: look again from the start
    }
}

void Scheduler::Terminate(ThreadObject* thread) {
    Guard guard(mutex_);
    thread->terminating_ = true;
    if (thread->waiting_ && thread->endsOnTermination_)
        Unwait(thread, {WaitStatus::Terminated, 0}, true);
}

bool Scheduler::Terminating(ThreadObject* thread) {
    Guard guard(mutex_);
    return thread->terminating_;
}

FinishGate& TheFinishGate() {
    static auto* const gate = new FinishGate();
    return *gate;
}

void ThreadObject::PublishFinish(Finish finish) {
    FinishGate& gate = TheFinishGate();
    std::lock_guard lock(gate.mutex);
    finish_ = finish;
    gate.changed.notify_all();
}

ThreadObject::Finish ThreadObject::AwaitFinish() const {
    FinishGate& gate = TheFinishGate();
    std::unique_lock lock(gate.mutex);
    gate.changed.wait(lock, [this] { return finish_ != Finish::Running; });
    return finish_;
}

void Scheduler::EndHere() {
    ThreadObject* self = RequireSelf("EndHere");
    Exit(self);
    // The record may go as soon as the gate's lock is let go, which the wait below does: the
    // thread touches nothing of it after that, and stays blocked for good.
    FinishGate& gate = TheFinishGate();
    std::unique_lock lock(gate.mutex);
    self->finish_ = ThreadObject::Finish::EndedHere;
    gate.changed.notify_all();
    for (;;)
        gate.changed.wait(lock);
}

void Scheduler::Alert(ThreadObject* thread) {
    Guard guard(mutex_);
    if (thread->waiting_ && thread->alertable_)
        Unwait(thread, {WaitStatus::Alerted, 0}, true);
    else
        thread->alerted_ = true;
}

LONG Scheduler::SetEvent(Event* event) {
    Guard guard(mutex_);
    return SetEventLocked(event);
}

LONG Scheduler::SetEventLocked(Event* event) {
    RequireKind(&event->Header, kEvents, "set event");
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 1;
    WaitTest(&event->Header);
    return previous;
}

LONG Scheduler::ResetEvent(Event* event) {
    Guard guard(mutex_);
    RequireKind(&event->Header, kEvents, "reset event");
    const LONG previous = event->Header.SignalState;
    event->Header.SignalState = 0;
    return previous;
}

LONG Scheduler::ReadState(const DispatcherHeader* object) {
    Guard guard(mutex_);
    RequireObject(object, "read state");
    return object->SignalState;
}

bool Scheduler::ReleaseMutant(Mutant* mutant, LONG* previous) {
    Guard guard(mutex_);
    RequireKind(&mutant->Header, {ObjectType::Mutant}, "release mutant");
    if (mutant->Owner == nullptr || mutant->Owner != tSelf)
        return false;
    *previous = mutant->Header.SignalState;
    if (++mutant->Header.SignalState == 1) {
        mutant->Owner = nullptr;
        ListRemove(&mutant->OwnerLink);
        ListInit(&mutant->OwnerLink);
        WaitTest(&mutant->Header);
    }
    return true;
}

bool Scheduler::ReleaseSemaphore(Semaphore* semaphore, LONG adjustment, LONG* previous) {
    Guard guard(mutex_);
    return ReleaseSemaphoreLocked(semaphore, adjustment, previous);
}

bool Scheduler::ReleaseSemaphoreLocked(Semaphore* semaphore, LONG adjustment, LONG* previous) {
    RequireKind(&semaphore->Header, {ObjectType::Semaphore}, "release semaphore");
    const LONG count = semaphore->Header.SignalState;
    if (adjustment <= 0 || adjustment > semaphore->Limit - count)
        return false;
    *previous = count;
    semaphore->Header.SignalState = count + adjustment;
    WaitTest(&semaphore->Header);
    return true;
}

void Scheduler::SignalForever(DispatcherHeader* object) {
    Guard guard(mutex_);
    RequireKind(object, {ObjectType::Thread, ObjectType::Process}, "signal for good");
    object->SignalState = 1;
    WaitTest(object);
}

Scheduler::HoldRecord* Scheduler::FindHold(std::string_view name) {
    for (HoldRecord& hold : holds_)
        if (hold.name == name)
            return &hold;
    return nullptr;
}

void Scheduler::ArmHold(std::string_view name) {
    Guard guard(mutex_);
    HoldRecord* hold = FindHold(name);
    if (hold == nullptr) {
        hold = &holds_.emplace_back();
        hold->name = name;
        InitializeEvent(&hold->released, true, false);
        hold->released.Header.Name = hold->name.c_str();
    }
    if (!hold->armed) {
        hold->armed = true;
        hold->released.Header.SignalState = 0;
        armedHolds_.fetch_add(1, std::memory_order_release);
    }
}

void Scheduler::ReleaseHold(std::string_view name) {
    Guard guard(mutex_);
    HoldRecord* hold = FindHold(name);
    if (hold == nullptr || !hold->armed)
        return;
    hold->armed = false;
    armedHolds_.fetch_sub(1, std::memory_order_release);
    SetEventLocked(&hold->released);
}

ULONG Scheduler::HeldCount(std::string_view name) {
    Guard guard(mutex_);
    HoldRecord* hold = FindHold(name);
    return hold ? hold->held : 0;
}

void Scheduler::Hold(const char* name) {
    if (armedHolds_.load(std::memory_order_acquire) == 0)
        return;
    ThreadObject* self = tSelf;
    if (self == nullptr)
        return;
    Guard guard(mutex_);
    HoldRecord* hold = FindHold(name);
    if (hold == nullptr || !hold->armed)
        return;
    ++hold->held;
    DispatcherHeader* object = &hold->released.Header;
    WaitLocked(guard, self, std::span<DispatcherHeader* const>(&object, 1), WaitType::Any,
               std::nullopt, false, "hold point", false);
    --hold->held;
}

void HoldPoint(const char* name) {
    if (Scheduler* scheduler = Scheduler::Current())
        scheduler->Hold(name);
}

} // namespace platform::sched
