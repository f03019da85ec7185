// The program's command line: install, uninstall, start, stop, help, console and service
// modes. Only the first argument counts; it is compared exactly.
#pragma once

#include "service/service_base.h"

// Runs the action of the arguments for the service; the program's exit code.
int RunCommandLine(ServiceBase& service, int argc, WCHAR** argv);
