// The control device as the fuzz machine's programs reach it: opening it and device
// controls on it, waited for or left pending.
#pragma once

#include "platform/win32/windows.h"

namespace fuzz {

// Opens "\\.\{GUID}" of the built-in interface GUID; INVALID_HANDLE_VALUE on failure.
HANDLE OpenControl(bool overlapped);
// Sends a device control without waiting for it; `overlapped` (its event made here when it has
// none) tracks a pending one. 0, ERROR_IO_PENDING or the error.
DWORD Issue(HANDLE handle, DWORD code, const void* in, DWORD inLength, void* out, DWORD outLength,
            OVERLAPPED* overlapped, DWORD* returned = nullptr);
// A device control waited for, on either kind of handle: 0 or the error; the bytes returned.
DWORD Call(HANDLE handle, DWORD code, const void* in = nullptr, DWORD inLength = 0,
           void* out = nullptr, DWORD outLength = 0, DWORD* returned = nullptr);

} // namespace fuzz
