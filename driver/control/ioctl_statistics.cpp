// The statistics snapshot.
//
// Reduced: until the snapshot's sections exist the code answers ZENTOR_STATUS_NOT_SUPPORTED.
#include "driver/control/ioctl_handlers.h"
#include "driver/core/status.h"

namespace ioctl {

NTSTATUS GetStatistics(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

} // namespace ioctl
