// The generator's table sets: each designs its tables, writes them as C++ source (after the
// common heading) and prints what they reach to standard output.
#pragma once

#include <cstdio>

// driver/dsp/stage_tables.cpp: the resampling stages.
void WriteStageTables(std::FILE* out);
// driver/dsp/phono_tables.cpp: the phono equaliser's two filters.
void WritePhonoTables(std::FILE* out);
// driver/dsp/upmixer_tables.cpp: the upmixer's LFE and reverb filters.
void WriteUpmixerTables(std::FILE* out);
