// Every PoStartNextPowerIrp call of the test program, with the request it named (the
// test executable is linked with --wrap for it), so that tests can see that a driver lets
// the next power request through on a given path.
#pragma once

#include <vector>

#include "platform/kernel/wdm.h"

namespace driver_test {

struct StartedPowerRequest {
    UCHAR minor;
    POWER_STATE_TYPE type;
    POWER_STATE state;
};

void ClearStartedPowerRequests();
std::vector<StartedPowerRequest> StartedPowerRequests();

} // namespace driver_test
