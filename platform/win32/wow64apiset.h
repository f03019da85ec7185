// 32-bit programs on 64-bit Windows (WOW64). The file-system redirection of such a program
// is not modelled (the machine has one system folder); its switches answer as Windows does.
#pragma once

#include "platform/win32/minwindef.h"

// TRUE into *Wow64Process for a 32-bit program on a 64-bit system.
BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);
// In a WOW64 program: TRUE, and *OldValue receives the value to revert with. Elsewhere
// (a 32-bit system, a 64-bit program): FALSE with ERROR_INVALID_FUNCTION.
BOOL Wow64DisableWow64FsRedirection(PVOID* OldValue);
BOOL Wow64RevertWow64FsRedirection(PVOID OldValue);
