// The phono equaliser and upmixer codes of the bound device.
//
// Reduced: until the channel set exists the device has no phono-capable input channel (the
// list is empty, any entry names an unknown channel) and no upmixer
// (ZENTOR_STATUS_NOT_SUPPORTED).
#include "driver/control/ioctl_handlers.h"
#include "driver/core/status.h"

namespace ioctl {

NTSTATUS GetPhonoEq(IoctlRequest& request) {
    request.information = 0; // no phono-capable input
    return STATUS_SUCCESS;
}

NTSTATUS SetPhonoEq(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
}

NTSTATUS GetUpmixer(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

NTSTATUS SetUpmixer(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

NTSTATUS SetUpmixerRouting(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

} // namespace ioctl
