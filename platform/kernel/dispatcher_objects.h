// The kernel's dispatcher objects are the scheduler's: plain structures that drivers embed
// in their own (zero-filled) memory and initialise with KeInitializeXxx.
#pragma once

#include "platform/sched/dispatcher.h"
#include "platform/sched/thread_object.h"

using DISPATCHER_HEADER = platform::sched::DispatcherHeader;

using KEVENT = platform::sched::Event;
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;

using KMUTANT = platform::sched::Mutant;
using KMUTEX = platform::sched::Mutant;
using PKMUTEX = KMUTEX*;
using PRKMUTEX = KMUTEX*;

using KSEMAPHORE = platform::sched::Semaphore;
using PKSEMAPHORE = KSEMAPHORE*;
using PRKSEMAPHORE = KSEMAPHORE*;

using KTIMER = platform::sched::Timer;
using PKTIMER = KTIMER*;

// A thread's record; its first member is the thread's dispatcher object.
using KTHREAD = platform::sched::ThreadObject;
using PKTHREAD = KTHREAD*;
using PRKTHREAD = KTHREAD*;
