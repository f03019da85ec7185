// The mixer and level-meter codes of the bound device.
//
// Reduced: until the device has a matrix mixer, its node table is empty and no mixer is
// active: every node is unknown (reads and output gains fail with
// ZENTOR_STATUS_INVALID_PARAMETER), the node lists are empty, and a crosspoint write stores
// nothing but still tells the other processes (3052), as an inactive mixer does.
#include "driver/control/client_connection.h"
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace ioctl {

namespace {

constexpr ULONG kLastNodeSelector = 3;

NTSTATUS UnknownNodes(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
}

} // namespace

NTSTATUS GetMixerInputMeters(IoctlRequest& request) {
    return UnknownNodes(request);
}

NTSTATUS GetMixerOutputMeters(IoctlRequest& request) {
    return UnknownNodes(request);
}

NTSTATUS GetMixerNodes(IoctlRequest& request) {
    ULONG selector;
    RtlCopyMemory(&selector, request.buffer, sizeof selector);
    if (selector > kLastNodeSelector)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    request.information = 0; // no nodes of any kind
    return STATUS_SUCCESS;
}

NTSTATUS GetMixerOutputGains(IoctlRequest& request) {
    return UnknownNodes(request);
}

NTSTATUS GetMixerCrosspoints(IoctlRequest& request) {
    return UnknownNodes(request);
}

NTSTATUS SetMixerOutputGains(IoctlRequest& request) {
    return UnknownNodes(request); // nothing applied, nothing posted
}

NTSTATUS SetMixerCrosspoints(IoctlRequest& request) {
    const ULONGLONG deviceId = request.device->DeviceId();
    const KIRQL irql = request.driver->LockSpin();
    request.driver->PostNotification(ZENTOR_MSG_MIXER_CROSSPOINTS_CHANGED, request.connection,
                                     &deviceId, sizeof deviceId);
    request.driver->UnlockSpin(irql);
    return STATUS_SUCCESS;
}

} // namespace ioctl
