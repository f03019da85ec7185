// The quintara-machine command: builds a machine, installs the driver when its image is
// registered, plugs one emulated interface, runs for a while of virtual time, then (when the
// driver has started the interface) streams from it for --stream ms as the service would, and
// prints what happened (arrivals, PnP matching, the interface's boot stages, the streaming
// steps with the driver's and the interface's counts, event-log entries).
//
//   quintara-machine [--ms N] [--stream N] [--stage 1-5] [--speed high|full] [--root FOLDER]
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace machine {

// The command with its arguments (without the program name); the exit code.
int RunQuintaraMachine(const std::vector<std::string>& arguments, std::ostream& out);

} // namespace machine
