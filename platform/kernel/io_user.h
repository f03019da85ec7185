// The user-mode entry into the I/O manager: open, device control (synchronous and
// overlapped), cancel and close are all that crosses the user/kernel boundary, besides the
// event handles the kernel references and the user memory it probes, locks and maps. The
// Win32 stand-in's CreateFileW, DeviceIoControl, CancelIo(Ex) and CloseHandle call these.
//
// Each call runs in the calling thread, for the calling thread's process, with user-mode
// rules (handles of that process only, access checked). Buffered bytes cross by value: the
// input is copied into the request's system buffer at issue, and at completion the output
// (Information bytes when the request did not fail) goes to the request's sink, which
// writes the caller's output buffer and OVERLAPPED-equivalent. So the kernel never
// dereferences a user pointer here; across processes the sink is the connection's proxy.
//
// Completion follows Windows: a request that fails at once (an error status without
// STATUS_PENDING having been returned) reports only through the call's status; any other
// completion reaches the sink, then sets the request's event (reset at issue) and the file
// object's event. On a file opened without `overlapped` the requests go one at a time (a
// second waits until the first has completed) and each call waits (a scheduler wait) for its
// request and returns the final status; on an overlapped one it returns STATUS_PENDING while
// the request is in progress. Both waits are user-mode waits: a thread that its process's
// exit ends leaves them with STATUS_USER_APC (the request goes on until the thread's exit
// cancels it). The system buffer is not cleared: past the input, it holds the pool's fill
// pattern until the driver writes its output.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "platform/kernel/files_types.h"
#include "platform/kernel/ntstatus.h"

namespace platform::kernel {

class UserIoSink {
public:
    virtual ~UserIoSink() = default;
    // Runs once, in the completing thread (up to DISPATCH_LEVEL).
    virtual void Complete(const IO_STATUS_BLOCK& result, std::span<const BYTE> output) = 0;
};

// Opens an object path ("\??\Name" as "\\.\Name" names it, "\Device\Name", "\Device\Name\rest")
// and gives the calling process a handle to the new file object. STATUS_OBJECT_NAME_NOT_FOUND
// / STATUS_OBJECT_PATH_NOT_FOUND for a missing name, STATUS_OBJECT_TYPE_MISMATCH for an
// object that is no device, STATUS_NO_SUCH_DEVICE for a device still initialising,
// STATUS_DELETE_PENDING for one being removed, STATUS_ACCESS_DENIED for a second open of an
// exclusive device; else the driver's answer to IRP_MJ_CREATE.
NTSTATUS IoUserCreateFile(std::u16string_view path, ACCESS_MASK desiredAccess, ULONG shareAccess,
                          bool overlapped, HANDLE* handle);

// Device control, transport-neutral: `requestKey` names the request for IoUserCancel
// (OneRequest); it is never dereferenced.
NTSTATUS IoUserDeviceIoControl(HANDLE file, ULONG ioControlCode, std::span<const BYTE> input,
                               ULONG outputLength, HANDLE event, const void* requestKey,
                               std::unique_ptr<UserIoSink> sink);
// Device control in one address space: `output` receives the output bytes and `ioStatus`
// (optional; also the request's key) the status and information at completion.
NTSTATUS IoUserDeviceIoControl(HANDLE file, ULONG ioControlCode, const void* input,
                               ULONG inputLength, void* output, ULONG outputLength, HANDLE event,
                               IO_STATUS_BLOCK* ioStatus);

// Whether a handle of the calling process names a file opened for synchronous I/O (without
// `overlapped`).
NTSTATUS IoUserFileIsSynchronous(HANDLE file, bool* synchronous);

enum class UserCancel {
    CallingThread, // CancelIo: the caller's requests on the file; waits until they completed
    AllRequests,   // CancelIoEx without a request: every request of the process on the file
    OneRequest,    // CancelIoEx with a request: the one issued with that key
};
// STATUS_NOT_FOUND when AllRequests or OneRequest finds nothing to cancel.
NTSTATUS IoUserCancel(HANDLE file, UserCancel which, const void* requestKey = nullptr);

// Closes a handle of the calling process (the last handle of a file sends IRP_MJ_CLEANUP,
// its last reference IRP_MJ_CLOSE). STATUS_INVALID_HANDLE for a handle that is not open.
NTSTATUS IoUserCloseHandle(HANDLE handle);

} // namespace platform::kernel
