// The service in the quintara-machine command: the device control service is installed and
// started through the service control manager as on Windows, follows the interface to Ready,
// brings streaming up for a program that uses it and down again when it goes, and is stopped.
// Each step is printed with its virtual time.
#pragma once

#include <functional>
#include <ostream>

#include "machine/machine.h"

namespace machine {

inline constexpr char16_t kServiceImage[] = u"qxquintarasvc.exe";

// Nothing happens (false) when the service's image is not in the machine. `whileRunning` (when
// given) runs once the service has followed streaming, before it is stopped.
// Installs the service with its command line and starts it through the service control
// manager; how far it came. Failures are printed.
enum class ServiceStart { NotInstalled, NotStarted, NotRunning, Running };
ServiceStart StartService(Machine& machine, std::ostream& out);
// Stops it through the service control manager; true once it has stopped.
bool StopService(Machine& machine, std::ostream& out);
bool RunServiceSession(Machine& machine, LONGLONG useMs, std::ostream& out,
                       const std::function<void()>& whileRunning = nullptr);

} // namespace machine
