// What the connections ask of each device when roles come and go.
//
// Reduced: until a device has a channel set and MIDI ports, there is nothing to drop; their
// owners fill this in. (The level meters are switched by the mixer, dsp/device_mixer.cpp.)
#include "driver/core/usb_function_device.h"

void UsbFunctionDevice::DropServerConfigurations() {}
