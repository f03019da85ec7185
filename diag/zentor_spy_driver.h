// The diagnostics tool's connection to the driver: the client library's driver connection
// with the requests only this tool issues: the trace mask (read, write, keep as the default),
// the statistics snapshot, and whether the driver is a build with tracing.
#pragma once

#include "lib/zentor/zentor_driver.h"
#include "zentor_statistics.h"

class ZentorSpyDriver : public ZentorDriver {
public:
    // `mask` receives the driver's trace mask, 0 when the request fails.
    DWORD GetTraceMask(ULONG& mask);
    DWORD SetTraceMask(ULONG mask);
    // The driver keeps its current mask as its default.
    DWORD SaveTraceMask();
    // One snapshot into `buffer`; with `clear` the driver resets its counters after the copy.
    // An answer of another length than a snapshot is a failure.
    DWORD GetStatistics(ZENTOR_STATISTICS* buffer, bool clear);
    // Whether the driver is a build with tracing; false when the request fails.
    bool IsDebugBuild();
};
