// The statistics snapshot the streaming session took: written raw to a file (exactly the bytes
// the driver returned) and summarised for a newcomer.
#pragma once

#include <filesystem>
#include <ostream>
#include <vector>

#include "platform/base/wintypes.h"

namespace machine {

// Writes the bytes to `path`; false when the file cannot be written.
bool WriteStatistics(const std::vector<UCHAR>& snapshot, const std::filesystem::path& path);

// A few lines: the configuration generation, how many of each object the driver reported, the
// streams' rates and packet counters and the ASIO hosts.
void PrintStatisticsSummary(const std::vector<UCHAR>& snapshot, std::ostream& out);

} // namespace machine
