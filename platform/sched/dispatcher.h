// Dispatcher objects: the waitable objects of the machine. Each starts with a header (type,
// signal state, list of the wait blocks of the threads waiting on it). They are plain
// structures without constructors or destructors: code embeds them in zero-filled memory,
// initialises them with the Initialize* routines and frees the memory without any other
// call. Every field is guarded by the scheduler's one lock; change objects only through
// the Scheduler.
#pragma once

#include "platform/base/wintypes.h"
#include "platform/sched/list.h"

namespace platform::sched {

class Scheduler;
class ThreadObject;

// Zero (Invalid) is what an object that was never initialised holds, so waiting on one is
// caught.
enum class ObjectType : UCHAR {
    Invalid = 0,
    NotificationEvent,    // stays signalled until reset; a set wakes every waiter
    SynchronizationEvent, // auto-reset: a satisfied wait consumes the signal
    Mutant,               // owned by one thread, re-entrant for its owner
    Semaphore,            // a count; each satisfied wait takes one
    NotificationTimer,    // signalled at expiry until set again
    SynchronizationTimer, // signalled at expiry; a satisfied wait consumes it
    Thread,               // signalled when the thread exits
    Process,              // signalled when the process exits
};

const char* ObjectTypeName(ObjectType type);

struct DispatcherHeader {
    ObjectType Type;
    LONG SignalState; // > 0: signalled; a mutant holds 1 - recursion count
    ListEntry WaitListHead;
    const char* Name; // optional, shown in deadlock and livelock reports
};

struct Event {
    DispatcherHeader Header;
};

struct Mutant {
    DispatcherHeader Header;
    ThreadObject* Owner; // null while free
    ULONG Level;         // recorded only
    ListEntry OwnerLink; // in its owner's list of held mutants
    BOOLEAN Abandoned;   // its owner ended holding it; the next thread to take it is told
    BOOLEAN Kernel;      // a kernel mutex: a thread may not end holding it
};

struct Semaphore {
    DispatcherHeader Header; // SignalState is the count
    LONG Limit;
};

struct Timer;

// Called at a timer's expiry with the scheduler's lock held: it may only use the
// scheduler's *Locked operations.
using TimerExpireRoutine = void (*)(Scheduler& scheduler, Timer* timer, void* context);

enum class TimerLinkKind : UCHAR { None = 0, Timer, ThreadTimeout, ObserverLimit };

// An entry of the scheduler's deadline queue, kept inside the object that owns it.
struct TimerLink {
    ListEntry Entry;
    LONGLONG Due;       // scheduler time, 100 ns units
    ULONGLONG Sequence; // arming order, breaks ties between equal deadlines
    TimerLinkKind Kind;
    BOOLEAN Inserted;
    void* Owner; // the Timer or the ThreadObject
};

struct Timer {
    DispatcherHeader Header;
    TimerLink Link;
    LONGLONG Period; // 100 ns units; 0: one-shot
    TimerExpireRoutine Expire;
    void* Context;
};

struct ProcessObject {
    DispatcherHeader Header;
};

inline void InitializeHeader(DispatcherHeader* header, ObjectType type, LONG signalState) {
    header->Type = type;
    header->SignalState = signalState;
    ListInit(&header->WaitListHead);
}

inline void InitializeEvent(Event* event, bool notification, bool signalled) {
    InitializeHeader(&event->Header,
                     notification ? ObjectType::NotificationEvent
                                  : ObjectType::SynchronizationEvent,
                     signalled ? 1 : 0);
}

inline void InitializeMutant(Mutant* mutant, ULONG level = 0, bool kernel = false) {
    InitializeHeader(&mutant->Header, ObjectType::Mutant, 1);
    mutant->Owner = nullptr;
    mutant->Level = level;
    ListInit(&mutant->OwnerLink);
    mutant->Abandoned = FALSE;
    mutant->Kernel = kernel ? TRUE : FALSE;
}

inline void InitializeSemaphore(Semaphore* semaphore, LONG count, LONG limit) {
    InitializeHeader(&semaphore->Header, ObjectType::Semaphore, count);
    semaphore->Limit = limit;
}

inline void InitializeTimer(Timer* timer, bool notification) {
    InitializeHeader(
        &timer->Header,
        notification ? ObjectType::NotificationTimer : ObjectType::SynchronizationTimer, 0);
    timer->Link = {};
    timer->Link.Kind = TimerLinkKind::Timer;
    timer->Link.Owner = timer;
    timer->Period = 0;
    timer->Expire = nullptr;
    timer->Context = nullptr;
}

inline void InitializeProcess(ProcessObject* process) {
    InitializeHeader(&process->Header, ObjectType::Process, 0);
}

// A wait: any one object (the lowest signalled index wins and only that object is
// consumed), or all of them at once.
enum class WaitType : UCHAR { Any, All };

enum class WaitStatus : UCHAR {
    Satisfied, // `index` names the object (0 for a wait for all)
    Timeout,
    Alerted,   // an alertable wait ended by Scheduler::Alert
    Invalid,   // too many objects, or one object twice in a wait for all
    Abandoned, // satisfied, and a mutant it took had been left by an owner that ended
               // (`index` names it; 0 for a wait for all)
    Terminated, // a wait that ends on termination, by a thread that is being ended
};

struct WaitResult {
    WaitStatus status;
    ULONG index;
};

// One object of one wait; lives on the waiting thread's stack while it waits.
struct WaitBlock {
    ListEntry Link; // in the object's WaitListHead
    ThreadObject* Thread;
    DispatcherHeader* Object;
    ULONG Index;
};

// True when `header` looks like an initialised dispatcher object.
inline bool IsValidObject(const DispatcherHeader* header) {
    return header != nullptr && header->Type != ObjectType::Invalid &&
           header->Type <= ObjectType::Process && header->WaitListHead.Flink != nullptr;
}

} // namespace platform::sched
