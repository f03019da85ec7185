// The quintara-dsp command: runs the driver's own DSP code (the qx_dsp library the driver
// links) over WAV files.
//   quintara-dsp src --from R1 --to R2 [--offset PPM] [--bits 24|32] IN.wav OUT.wav
//   quintara-dsp meter [--rate R] IN.wav
//   quintara-dsp phono --rate R [--bits 24|32] IN.wav OUT.wav
//   quintara-dsp upmix --rate R [--centre DB] [--lfe DB] [--rear DB] [--reverb DB] [--delay MS]
//                      [--bits 24|32] IN.wav OUT.wav   (six channels out)
// Returns the exit code: 0 on success, 2 for bad arguments, 1 for unreadable or malformed
// files; messages go to `err`, results to `out`.
#pragma once

#include <ostream>
#include <string>
#include <vector>

int RunDspCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
