// A short streaming session for the quintara-machine command: a program of the machine takes
// the server role on the driver's control device, as the control service does, loads a channel
// configuration (ASIO channels and sound devices of every port) and routes input 0 to output 0
// in the mixer, brings streaming up (prepare, start, run-and-wait), lets it run, reads the
// driver's streaming state and error counters, and brings it down again. What it saw comes
// back as a report.
#pragma once

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <memory>

#include "machine/machine.h"
#include "peers/quintara/audio_capture.h"
#include "zentor_device_records.h"

namespace machine {

// What the demo plays into the interface's inputs and records from its outputs.
struct DemoSignals {
    double frequencyHz = 1000.0;
    double levelDbfs = -6.0;
    // What a player sends into the S/PDIF input: a sine on both sides, 48 kHz PCM.
    double spdifFrequencyHz = 250.0;
    // The I2S outputs recorded, by port.
    std::vector<std::shared_ptr<peers::quintara::MemoryCapture>> outputs;
};

// Attaches the demo's signals to the interface's configuration: a sine on both halves of I2S
// input 0, a player on the S/PDIF input, a recording of each of the I2S outputs 0-2.
void AttachDemoSignals(PlugConfig& config, DemoSignals* signals);

struct StreamingReport {
    // Each step in order: what was asked and its answer ("0" or a status name).
    std::vector<std::string> steps;
    bool running = false;     // the run-and-wait request completed with success
    LONGLONG runningAtMs = 0; // virtual time from the start command to Running
    ULONG state = 0, rate = 0;
    ULONG counterJumps = 0, errorFlags = 0;
    // The S/PDIF input's and output's status before the stop (all zero when not read).
    ZENTOR_SPDIF_IN_STATUS spdifIn{};
    ZENTOR_SPDIF_OUT_STATUS spdifOut{};
    // Set by the session once it streams; set by the machine when its own part is done.
    std::atomic<bool> streaming{false};
    std::atomic<bool> partDone{false};
    // The driver's statistics snapshot taken before the stop, as the control code returned it
    // (empty when the request failed).
    std::vector<UCHAR> statistics;
};

// Runs the session for `ms` of streaming on `machine` (the driver installed, the interface
// started); once streaming runs, the machine's thread runs `whileRunning` (given the time it
// needs: the session streams on until it returns). Returns false when the program could not be
// started.
bool RunStreamingSession(Machine& machine, LONGLONG ms, StreamingReport* report,
                         const std::function<void()>& whileRunning = {});

// Prints the report, the interface's own view of its isochronous traffic and, per port, the
// frames the interface sent and played (with the level it played, for the recorded outputs).
void PrintStreamingReport(const StreamingReport& report, PluggedInterface& device,
                          const DemoSignals& signals, std::ostream& out);

} // namespace machine
