// The ASIO driver in the quintara-machine command: while the service runs, the registration
// tool registers the driver library, and an ASIO host finds it under the ASIO key, loads it
// through COM, asks what a host asks, and plays a tone on the first two outputs while it
// records the first two inputs. The part of the interface's output 0 recording made while the
// host played is measured and written as a WAV file.
#pragma once

#include <filesystem>
#include <ostream>

#include "machine/machine.h"
#include "machine/streaming_session.h"

namespace machine {

inline constexpr char16_t kAsioImage[] = u"qxquintaraasio_x64.dll";
inline constexpr char16_t kRegsvrImage[] = u"regsvr32.exe";

// Registers the driver library with the registration tool and prints what it said; false when
// either is not in the machine or the registration failed.
bool RegisterAsioDriver(Machine& machine, std::ostream& out);
// Nothing happens (false) when the driver library or the registration tool is not in the
// machine.
bool RunAsioSession(Machine& machine, const DemoSignals& signals, LONGLONG playMs,
                    const std::filesystem::path& wavPath, std::ostream& out);

} // namespace machine
