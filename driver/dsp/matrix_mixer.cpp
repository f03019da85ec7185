// The device's matrix mixer as the life cycle and the plug-in see it.
//
// Reduced: until the mixer exists a device has no mixer nodes to save at removal, offers
// the plug-in no mixer channels and routes no hardware input to an output.
#include "driver/core/usb_function_device.h"

void UsbFunctionDevice::SaveMixer() {}

ULONG UsbFunctionDevice::PluginHost::ChannelCount(ULONG) {
    return 0;
}

bool UsbFunctionDevice::HardwareInputRouted() const {
    return false;
}
