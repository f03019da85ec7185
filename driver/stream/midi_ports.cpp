// The device's MIDI ports.
//
// Reduced: until the MIDI ports exist a device has none to drop at teardown.
#include "driver/core/usb_function_device.h"

void UsbFunctionDevice::DropMidiPorts() {}
