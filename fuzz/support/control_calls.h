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
// Opens the control device, takes the server role and binds to the first interface of the
// device list (the role and binding are left out when refused); INVALID_HANDLE_VALUE when the
// device cannot be opened.
HANDLE OpenServer(bool overlapped);
// A streaming command (ZENTOR_STREAMING_CMD_*) waited for: 0 or the error.
DWORD Command(HANDLE server, ULONG command);
// The streaming state, or ZENTOR_STREAMING_STATE_UNDEFINED when it cannot be read.
ULONG StateOf(HANDLE handle);
// Every channel id of one or two lists (inputs, outputs) and its information; stops the
// program when the driver returns more ids than a list holds or another channel's information.
void ReadChannels(HANDLE handle, DWORD listCode, DWORD infoCode, ULONG lists);

} // namespace fuzz
