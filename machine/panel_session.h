// The control panel's client code in the quintara-machine command: while the service runs, a
// 32-bit program as the panel is tells what the panel would show about the system (Windows,
// 64-bit, DirectX, the preferred wave devices) and reads the device's settings from the
// service with the panel's product requests.
#pragma once

#include <ostream>

#include "machine/machine.h"

namespace machine {

void RunPanelSession(Machine& machine, std::ostream& out);

} // namespace machine
