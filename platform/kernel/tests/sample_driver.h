// A small WDM driver written against the kernel stand-in, for its tests (it is not the
// system's driver). Loaded through its service key "QxSample" (image "qxsample.sys"), it
// creates "\Device\QxSample" with the link "\DosDevices\QxSample" in DriverEntry when its
// "Parameters\Legacy" value is non-zero, and otherwise acts as a PnP function driver whose
// AddDevice creates that named device on top of the physical device it is given. Its
// requests: buffered device controls that fill the output, pend requests in a cancel-safe
// queue, complete them, complete one after a delay, lock a user buffer, delete the device
// and report the caller. Everything it sees is recorded in `Sample()`.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/wdm.h"

namespace sample {

inline constexpr char16_t kService[] = u"QxSample";
inline constexpr char16_t kImage[] = u"qxsample.sys";
inline constexpr char16_t kDeviceName[] = u"\\Device\\QxSample";
inline constexpr char16_t kLinkName[] = u"\\DosDevices\\QxSample";
inline constexpr char16_t kUserPath[] = u"\\??\\QxSample";
inline constexpr ULONG kTag = 0x706D6153; // "Samp"

constexpr ULONG Ioctl(ULONG function) {
    return CTL_CODE(0x8123, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}
// Input FillRequest: fills the whole output with `fill`, completes with `status` and
// `information`.
inline constexpr ULONG kIoctlFill = Ioctl(0x800);
// Pends the request until kIoctlComplete, a cancel, or the cleanup of its file.
inline constexpr ULONG kIoctlPend = Ioctl(0x801);
// Input NTSTATUS: completes every pended request with it; output ULONG: how many.
inline constexpr ULONG kIoctlComplete = Ioctl(0x802);
// Input ULONG milliseconds: completes the request with success after that long (timer DPC).
inline constexpr ULONG kIoctlDelay = Ioctl(0x803);
// Input LockRequest: locks and maps a user buffer; writes 0x5A over it when asked.
inline constexpr ULONG kIoctlLock = Ioctl(0x804);
// Deletes the named device and its link while handles stay open.
inline constexpr ULONG kIoctlDelete = Ioctl(0x805);
// Output WhoReply: the caller's process id and whether it is a 32-bit process.
inline constexpr ULONG kIoctlWho = Ioctl(0x806);

struct FillRequest {
    NTSTATUS status;
    ULONG information;
    ULONG fill;
};
struct LockRequest {
    ULONG64 address;
    ULONG length;
    ULONG write;
};
struct WhoReply {
    ULONG64 processId;
    ULONG is32Bit;
    ULONG reserved;
};

// What the driver saw (guarded by `mutex`).
struct Record {
    std::mutex mutex;
    std::u16string registryPath;
    ULONG entries = 0, unloads = 0;
    ULONG creates = 0, cleanups = 0, closes = 0;
    std::vector<PEPROCESS> createProcesses, cleanupProcesses;
    std::vector<NTSTATUS> pendedCompletions; // statuses of pended requests, in order
    // Set by tests before the driver runs.
    bool leakPoolAtUnload = false;
    bool keepDeviceAtUnload = false;
    NTSTATUS entryStatus = STATUS_SUCCESS;

    void Reset();
    std::size_t PendedCompleted() {
        std::lock_guard lock(mutex);
        return pendedCompletions.size();
    }
};
Record& Sample();

DRIVER_INITIALIZE DriverEntry;

// Writes the service key (Legacy as given) and registers the image with the kernel.
void Install(bool legacy, ULONG type = 1, ULONG start = 3);

} // namespace sample
