// The device's registers, read and written through commands on the message path.
//
// Reduced: until the command transport exists no command reaches the device, as when the
// path's pipe is not bound.
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

NTSTATUS UsbFunctionDevice::RegisterAccess(UCHAR, USHORT, USHORT*) {
    return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
}
