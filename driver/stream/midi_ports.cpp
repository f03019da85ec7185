// The device's MIDI ports.
//
// Reduced: until the MIDI ports exist a device has none to drop at teardown, and the MIDI
// messages the device sends find no port to take them.
#include "driver/core/usb_function_device.h"

void UsbFunctionDevice::DropMidiPorts() {}

void UsbFunctionDevice::OnMidiInput(UCHAR, const UCHAR*, ULONG) {}

void UsbFunctionDevice::OnMidiAcknowledge(UCHAR, UCHAR, UCHAR) {}

void UsbFunctionDevice::OnMidiReset(UCHAR) {}
