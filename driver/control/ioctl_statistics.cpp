// The statistics snapshot: a u32 clear flag in, the whole snapshot out.
#include "driver/control/ioctl_handlers.h"
#include "driver/control/statistics_snapshot.h"
#include "driver/core/kernel_driver.h"

namespace ioctl {

NTSTATUS GetStatistics(IoctlRequest& request) {
    // Input and output share the buffer: the flag is read before the snapshot overwrites it.
    ULONG clear;
    RtlCopyMemory(&clear, request.buffer, sizeof clear);
    FillStatistics(*request.driver, request.As<ZENTOR_STATISTICS>(), clear != 0);
    return STATUS_SUCCESS;
}

} // namespace ioctl
