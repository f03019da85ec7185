// What the connections ask of each device when roles come and go.
//
// Reduced: until a device has level meters, a channel set and MIDI ports, there is nothing
// to switch or drop; their owners fill these in.
#include "driver/core/usb_function_device.h"

void UsbFunctionDevice::SwitchLevelMeters(bool) {}

void UsbFunctionDevice::DropServerConfigurations() {}
