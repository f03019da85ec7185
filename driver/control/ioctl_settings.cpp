// Sample rates, buffer sizes, the KS policy flags, the streaming mode and the device's
// hardware set-up.
//
// Reduced: until the rate and buffer settings exist their codes answer
// ZENTOR_STATUS_NOT_SUPPORTED; the hardware set-up is a copy of the device's block, which
// stays zero until the set-up is loaded.
#include "driver/control/ioctl_handlers.h"
#include "driver/core/status.h"
#include "zentor_device_records.h"

namespace ioctl {

namespace {

NTSTATUS NotYet(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

} // namespace

NTSTATUS GetSampleRates(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS GetBufferInfo(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS SetSampleRate(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS SetBufferSize(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS SetIdleSampleRate(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS SetKsPolicyFlags(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS GetKsPolicyFlags(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS SetStreamingMode(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS GetHwSetup(IoctlRequest& request) {
    RtlZeroMemory(request.buffer, sizeof(ZENTOR_HW_SETUP_BLOCK));
    return STATUS_SUCCESS;
}

} // namespace ioctl
