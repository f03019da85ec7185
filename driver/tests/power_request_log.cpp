#include "driver/tests/power_request_log.h"

#include <mutex>

namespace driver_test {
namespace {

std::mutex gMutex;
std::vector<StartedPowerRequest> gStarted;

} // namespace

void ClearStartedPowerRequests() {
    std::lock_guard lock(gMutex);
    gStarted.clear();
}

std::vector<StartedPowerRequest> StartedPowerRequests() {
    std::lock_guard lock(gMutex);
    return gStarted;
}

} // namespace driver_test

// The linker sends every call of PoStartNextPowerIrp(IRP*) here.
extern "C" void __real__Z19PoStartNextPowerIrpP3IRP(PIRP irp);
extern "C" void __wrap__Z19PoStartNextPowerIrpP3IRP(PIRP irp) {
    const IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    {
        std::lock_guard lock(driver_test::gMutex);
        driver_test::gStarted.push_back(
            {stack->MinorFunction, stack->Parameters.Power.Type, stack->Parameters.Power.State});
    }
    __real__Z19PoStartNextPowerIrpP3IRP(irp);
}
