// An isochronous stream's record in the statistics snapshot.
#pragma once

#include "driver/stream/iso_stream.h"

class StatisticsWriter;

// Under the driver-wide spin lock: the stream's block, refreshed from its live state, into
// the IN or OUT stream section; the stream's statistics reset afterwards when clearing.
void AddStreamStatistics(StatisticsWriter& writer, IsoStream& stream, ULONGLONG deviceId);
