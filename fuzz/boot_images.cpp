// The image files the driver reads while it boots a fresh interface (boot loader and
// application as Intel HEX text, the FPGA bitstream), with the installation's CRC check off
// so that any content reaches the driver's own checks: the input's first byte picks the
// file, the rest is its content. The interface is powered on at its ROM for each input and
// booted as far as the files allow; the installed file is put back afterwards.
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_input.h"
#include "fuzz/support/fuzz_machine.h"
#include "peers/installer/system_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzMachineOptions options;
    options.imageCrcCheck = false;
    options.stage = peers::quintara::boot_stage::kRom;
    fuzz::FuzzMachine& fm = fuzz::FuzzMachine::Get(options);
    fuzz::Input input(data, size);
    const auto& image = fm.Images()[input.U8() % fm.Images().size()];
    const auto content = input.Rest();
    if (!NT_SUCCESS(peers::installer::WriteDriversFile(image.fileName, content)))
        __builtin_trap(); // the machine's file system refused
    fm.Replug();
    fm.M().RunFor(3000); // the boot's stages, as far as the files allow
    peers::installer::WriteDriversFile(image.fileName, image.image.file);
    return 0;
}
