// The device's channel set, as the device's life cycle drops it.
#include "driver/core/usb_function_device.h"

void UsbFunctionDevice::DropChannels() {
    channelSet_.DropChannels();
}

void UsbFunctionDevice::DropServerConfigurations() {
    channelSet_.DropConfigurations();
    midiPorts_.ClearConfiguration();
}
