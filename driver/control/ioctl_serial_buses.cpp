// SPI, I2C and GPIO through the device's command transport; each takes its request over and
// completes it when the device answers.
//
// Reduced: until the command transport exists no command can be sent, so each completes at
// once with ZENTOR_STATUS_NOT_POSSIBLE (as without an OUT pipe).
#include "driver/control/ioctl_handlers.h"
#include "driver/core/status.h"

namespace ioctl {

namespace {

NTSTATUS NoTransport(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
}

} // namespace

NTSTATUS SpiTransfer(IoctlRequest& request) {
    return NoTransport(request);
}

NTSTATUS I2cTransfer(IoctlRequest& request) {
    return NoTransport(request);
}

NTSTATUS SetGpioMode(IoctlRequest& request) {
    return NoTransport(request);
}

NTSTATUS GetGpio(IoctlRequest& request) {
    return NoTransport(request);
}

NTSTATUS SetGpio(IoctlRequest& request) {
    return NoTransport(request);
}

} // namespace ioctl
