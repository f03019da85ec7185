// The device's matrix mixer as the life cycle and the plug-in see it.
//
// Reduced: until the mixer exists a device has no mixer nodes to save at removal and offers
// the plug-in no mixer channels.
#include "driver/core/usb_function_device.h"

void UsbFunctionDevice::SaveMixer() {}

ULONG UsbFunctionDevice::PluginHost::ChannelCount(ULONG) {
    return 0;
}
