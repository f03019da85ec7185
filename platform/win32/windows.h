// The Win32 interface as the system's user-mode programs include it: one header for the
// routines, types and constants of the user-mode stand-in.
#pragma once

#include "platform/win32/charapi.h"
#include "platform/win32/command_line.h"
#include "platform/win32/crt_stdio.h"
#include "platform/win32/crt_stdlib.h"
#include "platform/win32/crt_string.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/handleapi.h"
#include "platform/win32/heapapi.h"
#include "platform/win32/libloaderapi.h"
#include "platform/win32/memoryapi.h"
#include "platform/win32/minwinbase.h"
#include "platform/win32/minwindef.h"
#include "platform/win32/process.h"
#include "platform/win32/processthreadsapi.h"
#include "platform/win32/profileapi.h"
#include "platform/win32/synchapi.h"
#include "platform/win32/sysinfoapi.h"
#include "platform/win32/timeapi.h"
#include "platform/win32/winerror.h"
#include "platform/win32/winreg.h"
