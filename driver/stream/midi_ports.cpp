// UsbFunctionDevice: its MIDI ports at teardown, and the MIDI messages the device sends.
#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"

void UsbFunctionDevice::DropMidiPorts() {
    midiPorts_.Drop();
}

void UsbFunctionDevice::OnMidiInput(UCHAR port, const UCHAR* bytes, ULONG length) {
    ULONG overflows = 0;
    if (!midiPorts_.OnInput(port, bytes, length, &overflows))
        ++ignoredMessages_;
    driver_->StreamErrorsLocked().MidiInputOverflows += overflows;
}

void UsbFunctionDevice::OnMidiAcknowledge(UCHAR port, UCHAR sequence, UCHAR accepted) {
    if (!midiPorts_.OnAcknowledge(port, sequence, accepted))
        ++ignoredMessages_;
}

void UsbFunctionDevice::OnMidiReset(UCHAR port) {
    if (!midiPorts_.OnReset(port))
        ++ignoredMessages_;
}
