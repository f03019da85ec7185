// The configuration descriptor block as the interface hands it to the host and the driver
// at every plug-in: the hub's enumeration and the driver's start read it (its configuration
// walk, interface list, select-configuration request and pipes). Each input is the whole
// block the interface answers with; the interface is plugged in anew for it.
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzMachine& fm = fuzz::FuzzMachine::Get();
    if (size == 0)
        return 0; // empty: the interface's own
    fm.Tap().SetConfiguration(std::vector<std::uint8_t>(data, data + size));
    fm.Replug();
    fm.M().RunFor(5);
    fm.Tap().SetConfiguration({});
    return 0;
}
