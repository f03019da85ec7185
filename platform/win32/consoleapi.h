// Console programs: the text a program writes to its console (wprintf), and the handlers that
// a console control event (Ctrl+C, Ctrl+Break, the console closing) runs.
#pragma once

#include <memory>
#include <string>

#include "platform/win32/minwindef.h"

#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

// The exit code of a process that no handler kept alive after Ctrl+C.
#define STATUS_CONTROL_C_EXIT 0xC000013Au

using PHANDLER_ROUTINE = BOOL(WINAPI*)(DWORD CtrlType);

// Adds a handler (run before those added earlier) or removes the last registration of it;
// FALSE with ERROR_INVALID_PARAMETER for a handler that is not registered or a null one.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);
// Formats as swprintf does and appends the text to the process's console; the characters
// written, or -1 for a bad format.
int wprintf(const WCHAR* format, ...);

namespace platform::win32 {

class Process;

// What a process has written to its console so far.
std::u16string ConsoleOutput(const std::shared_ptr<Process>& process);
// Delivers a console control event as the console does: a new thread of the process runs its
// handlers, the last added first, until one returns TRUE; when none does, the process ends
// with STATUS_CONTROL_C_EXIT. 0, or the error of the thread's creation.
DWORD SendConsoleControl(const std::shared_ptr<Process>& process, DWORD type);

} // namespace platform::win32
