// quintara-dsp: the driver's DSP over WAV files (see dsp_command.h).
#include "tools/dsp/dsp_command.h"

#include <iostream>

int main(int argc, char** argv) {
    return RunDspCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
