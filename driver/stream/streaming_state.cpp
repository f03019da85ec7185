// The driver-wide streaming state machine's commands as device start and removal use them.
//
// Reduced: until the state machine exists the state never leaves Down, where stop and
// unprepare change nothing and succeed.
#include "driver/core/kernel_driver.h"

NTSTATUS KernelDriver::Stop() {
    return STATUS_SUCCESS;
}

NTSTATUS KernelDriver::Unprepare(ULONG) {
    return STATUS_SUCCESS;
}
