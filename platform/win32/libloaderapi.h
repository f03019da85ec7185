// Modules of the calling program: its image and the libraries it loaded, each named by the
// path it was registered under with the machine. A module handle stays valid while the module
// is loaded.
#pragma once

#include "platform/win32/minwindef.h"

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

// The module's path (null: the program's own). A path that does not fit is cut to
// nSize - 1 characters and terminated, nSize is returned and the last error is
// ERROR_INSUFFICIENT_BUFFER. 0 with ERROR_MOD_NOT_FOUND for an unknown module.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
// A loaded module by file name (".dll" when no extension is given), or (null name) the
// program's own module. Null with ERROR_MOD_NOT_FOUND when none is loaded.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// Loads a registered library (by file name or path) into the calling program.
// ERROR_MOD_NOT_FOUND when the machine has no such library, ERROR_DLL_INIT_FAILED when its
// DllMain refuses, ERROR_BUSY while another program has it loaded.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
BOOL FreeLibrary(HMODULE hLibModule);
// A library's export by name; null with ERROR_PROC_NOT_FOUND.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

// A library's export as the routine it is, and a routine as an export (through void (*)(),
// the form every routine type converts to and from).
template <class Routine>
Routine ExportedRoutine(FARPROC routine) {
    return reinterpret_cast<Routine>(reinterpret_cast<void (*)()>(routine));
}
template <class Routine>
FARPROC AsExport(Routine routine) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(routine));
}
