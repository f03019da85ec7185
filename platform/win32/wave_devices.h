// The machine's wave devices as the multimedia routines list them: the sound endpoints of the
// audio drivers, outputs and inputs each in the order the machine reports them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/win32/minwindef.h"

namespace platform::win32 {

struct WaveDevice {
    std::u16string name;
    WORD channels = 2;
};

struct WaveDeviceList {
    std::vector<WaveDevice> outputs;
    std::vector<WaveDevice> inputs;
};

// Asked at every query, so that devices come and go with their drivers.
using WaveDeviceSource = std::function<WaveDeviceList()>;

} // namespace platform::win32
