// Closing and duplicating handles. Closing a handle that is not open in the calling process
// (closed twice, or never opened) stops the machine, as a handle verifier does.
#pragma once

#include "platform/win32/minwindef.h"

#define DUPLICATE_CLOSE_SOURCE 0x00000001
#define DUPLICATE_SAME_ACCESS 0x00000002

// The pseudo-handles close without effect; a null handle is FALSE with ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE hObject);
BOOL DuplicateHandle(HANDLE hSourceProcessHandle, HANDLE hSourceHandle, HANDLE hTargetProcessHandle,
                     LPHANDLE lpTargetHandle, DWORD dwDesiredAccess, BOOL bInheritHandle,
                     DWORD dwOptions);
