// The control device's IOCTL interface as a program uses it: handles opened and closed,
// bound to the interface, given events, and calls of every code of the table and unknown
// ones with any lengths and contents, all in one process of the machine per input. Each
// step is read from the input as ControlClient describes.
#include <cstdint>

#include "fuzz/support/control_client.h"
#include "fuzz/support/fuzz_machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzMachine& fm = fuzz::FuzzMachine::Get();
    fm.Recover(); // an input before may have reset or unplugged the interface
    fm.Run([&] {
        fuzz::Input input(data, size);
        fuzz::ControlClient client;
        for (int step = 0; step < 32 && !input.Empty(); ++step)
            client.Step(input);
        return DWORD{0};
    });
    return 0;
}
