// Device control, overlapped results and cancellation, into the kernel's I/O manager. On an
// overlapped handle a request that does not finish at once returns FALSE with
// ERROR_IO_PENDING; its OVERLAPPED holds the status (Internal, STATUS_PENDING while in
// progress) and the byte count (InternalHigh), and its event is reset at issue and set at
// completion. The driver's own status codes (customer codes such as 0xE0000035) reach
// GetLastError unchanged; system status codes are translated as Windows does.
#pragma once

#include "platform/win32/minwinbase.h"

// The bytes moved are stored in *lpBytesReturned (when given) for a request that finished:
// the output length the driver reported on success (and with ERROR_MORE_DATA), 0 on failure.
// An input or output pointer that is null with a non-zero length is ERROR_INVALID_PARAMETER.
// Without an OVERLAPPED the call waits for its request, on an overlapped handle too.
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize,
                     LPVOID lpOutBuffer, DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                     LPOVERLAPPED lpOverlapped);
// The result of an overlapped request; with bWait it waits (a scheduler wait) on the
// OVERLAPPED's event (or the handle when there is none) until the request has finished,
// without it a request in progress is ERROR_IO_INCOMPLETE.
BOOL GetOverlappedResult(HANDLE hFile, LPOVERLAPPED lpOverlapped,
                         LPDWORD lpNumberOfBytesTransferred, BOOL bWait);
// Cancels the calling thread's requests on the handle and returns when they have finished.
BOOL CancelIo(HANDLE hFile);
// Cancels one request (by its OVERLAPPED) or, with null, every request of the process on the
// handle; ERROR_NOT_FOUND when there is none in progress.
BOOL CancelIoEx(HANDLE hFile, LPOVERLAPPED lpOverlapped);
