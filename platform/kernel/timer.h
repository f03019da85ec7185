// Kernel timers: signalled at their due time (negative: relative 100 ns units; positive:
// absolute system time), optionally periodic (Period in milliseconds) and optionally
// queueing a DPC at each expiry. Setting an armed timer restarts it.
#pragma once

#include "platform/kernel/dispatcher_objects.h"
#include "platform/kernel/dpc.h"
#include "platform/kernel/kernel_types.h"

VOID KeInitializeTimer(PKTIMER Timer); // a notification timer
VOID KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// TRUE when the timer was armed before.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
// TRUE when the timer was armed. A DPC it already queued stays queued.
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);
