// The device's channel set.
//
// Reduced: until the channel-set manager exists a device loads no channel configuration or
// sound devices, so there is nothing to drop at teardown.
#include "driver/core/usb_function_device.h"

void UsbFunctionDevice::DropChannels() {}
