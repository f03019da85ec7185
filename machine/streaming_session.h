// A short streaming session for the quintara-machine command: a program of the machine takes
// the server role on the driver's control device, as the control service does, brings
// streaming up (prepare, start, run-and-wait), lets it run, reads the driver's streaming state
// and error counters, and brings it down again. What it saw comes back as a report.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "machine/machine.h"

namespace machine {

struct StreamingReport {
    // Each step in order: what was asked and its answer ("0" or a status name).
    std::vector<std::string> steps;
    bool running = false;     // the run-and-wait request completed with success
    LONGLONG runningAtMs = 0; // virtual time from the start command to Running
    ULONG state = 0, rate = 0;
    ULONG counterJumps = 0, errorFlags = 0;
};

// Runs the session for `ms` of streaming on `machine` (the driver installed, the interface
// started). Returns false when the program could not be started.
bool RunStreamingSession(Machine& machine, LONGLONG ms, StreamingReport* report);

// Prints the report and the interface's own view of its isochronous traffic.
void PrintStreamingReport(const StreamingReport& report, PluggedInterface& device,
                          std::ostream& out);

} // namespace machine
