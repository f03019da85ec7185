// The device's isochronous streams.
//
// Reduced: until the streaming engine exists a device has no stream, so no stream binding
// needs forgetting at teardown.
#include "driver/core/usb_function_device.h"

void UsbFunctionDevice::ForgetIdleStreamBindings() {}
