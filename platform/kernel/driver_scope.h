// Which driver's code a thread runs. The kernel sets the scope around every call into a
// driver (DriverEntry, AddDevice, dispatch, completion and cancel routines, DPCs, work items,
// power callbacks, unload), so pool, IRPs and MDLs are charged to the driver that allocated
// them and its unload can be checked for leaks; an exception raised in a driver routine and
// not taken by its handler, or an extended processor state save it left outstanding, is
// caught when the routine returns.
#pragma once

#include "platform/kernel/objects.h"

namespace platform::kernel {

// The driver whose code the calling thread runs; null for the kernel's own code.
PDRIVER_OBJECT CurrentDriver();

class DriverScope {
public:
    explicit DriverScope(PDRIVER_OBJECT driver);
    ~DriverScope();
    DriverScope(const DriverScope&) = delete;
    DriverScope& operator=(const DriverScope&) = delete;

private:
    PDRIVER_OBJECT previous_;
    ULONG savesAtEntry_; // the thread's outstanding extended state saves on entry
};

} // namespace platform::kernel
