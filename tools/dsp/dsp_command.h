// The quintara-dsp command: runs the driver's own DSP code (the qx_dsp library the driver
// links) over WAV files.
//   quintara-dsp src --from R1 --to R2 [--offset PPM] [--bits 24|32] IN.wav OUT.wav
//   quintara-dsp meter [--rate R] IN.wav
// Returns the exit code: 0 on success, 2 for bad arguments, 1 for unreadable or malformed
// files; messages go to `err`, results to `out`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

int RunDspCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
