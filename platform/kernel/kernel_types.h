// Basic kernel types: processor modes, wait reasons and the kinds of events, timers and
// waits.
#pragma once

#include "platform/base/wintypes.h"

using CSHORT = SHORT;
using CCHAR = CHAR;
using KPRIORITY = LONG;

using KPROCESSOR_MODE = CCHAR;
enum MODE { KernelMode, UserMode, MaximumMode };

enum KWAIT_REASON {
    Executive,
    FreePage,
    PageIn,
    PoolAllocation,
    DelayExecution,
    Suspended,
    UserRequest,
    WrExecutive,
    WrFreePage,
    WrPageIn,
    WrPoolAllocation,
    WrDelayExecution,
    WrSuspended,
    WrUserRequest,
};

enum WAIT_TYPE { WaitAll, WaitAny };
enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
enum TIMER_TYPE { NotificationTimer, SynchronizationTimer };

// A wait on more than THREAD_WAIT_OBJECTS objects needs a caller-supplied array of wait
// blocks; no wait takes more than MAXIMUM_WAIT_OBJECTS.
#define THREAD_WAIT_OBJECTS 3
#define MAXIMUM_WAIT_OBJECTS 64

// Storage a caller supplies for a wait on many objects (the stand-in keeps its own).
struct KWAIT_BLOCK {
    ULONG_PTR Reserved[6];
};
using PKWAIT_BLOCK = KWAIT_BLOCK*;
