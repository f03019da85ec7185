// SPI, I2C and GPIO through the device's command transport; each takes its request over and
// completes it when the device answers.
#include "driver/control/ioctl_handlers.h"
#include "driver/core/usb_function_device.h"
#include "zentor_ioctl.h"

namespace ioctl {

NTSTATUS SpiTransfer(IoctlRequest& request) {
    return request.device->SubmitDeviceRequest(request.irp, ZENTOR_IOCTL_SPI_TRANSFER);
}

NTSTATUS I2cTransfer(IoctlRequest& request) {
    return request.device->SubmitDeviceRequest(request.irp, ZENTOR_IOCTL_I2C_TRANSFER);
}

NTSTATUS SetGpioMode(IoctlRequest& request) {
    return request.device->SubmitDeviceRequest(request.irp, ZENTOR_IOCTL_SET_GPIO_MODE);
}

NTSTATUS GetGpio(IoctlRequest& request) {
    return request.device->SubmitDeviceRequest(request.irp, ZENTOR_IOCTL_GET_GPIO);
}

NTSTATUS SetGpio(IoctlRequest& request) {
    return request.device->SubmitDeviceRequest(request.irp, ZENTOR_IOCTL_SET_GPIO);
}

} // namespace ioctl
