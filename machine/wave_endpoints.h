// The machine's wave devices: the sound endpoints of the KS audio driver on every bound KS
// child, render endpoints as wave outputs and capture endpoints as wave inputs, in the
// driver's order (MIDI ports are no wave devices).
#pragma once

#include "platform/win32/wave_devices.h"

namespace machine {

platform::win32::WaveDeviceList KsWaveDevices();

} // namespace machine
