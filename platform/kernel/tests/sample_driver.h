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
// Input FillRequest: fills the output with `fill` (all of it but its last `shortBy` bytes),
// completes with `status` and `information`.
inline constexpr ULONG kIoctlFill = Ioctl(0x800);
// Pends the request until kIoctlComplete, a cancel, or the cleanup of its file.
inline constexpr ULONG kIoctlPend = Ioctl(0x801);
// Input CompleteRequest (or just its status): completes every pended request with that status
// and byte count; output ULONG: how many.
inline constexpr ULONG kIoctlComplete = Ioctl(0x802);
// Input ULONG milliseconds: completes the request with success after that long (timer DPC).
inline constexpr ULONG kIoctlDelay = Ioctl(0x803);
// Where the DPC finishing a delayed request can be held: completed, remove lock still held.
inline constexpr char kDelayCompletedHold[] = "sample delay completed";
// Input LockRequest: locks and maps a user buffer; writes 0x5A over it when asked.
inline constexpr ULONG kIoctlLock = Ioctl(0x804);
// Deletes the named device and its link while handles stay open.
inline constexpr ULONG kIoctlDelete = Ioctl(0x805);
// Output WhoReply: the caller's process id and whether it is a 32-bit process.
inline constexpr ULONG kIoctlWho = Ioctl(0x806);
// Asks the power manager for a WAIT_WAKE on the device's stack / cancels it.
inline constexpr ULONG kIoctlArmWake = Ioctl(0x807);
inline constexpr ULONG kIoctlDisarmWake = Ioctl(0x808);

// The interface class the driver registers for its devices.
inline constexpr GUID kInterface = {
    0x5f8e1c2a, 0x4b1d, 0x4c6e, {0x9a, 0x31, 0x7d, 0x22, 0x10, 0x6b, 0x5e, 0x44}};

struct FillRequest {
    NTSTATUS status;
    ULONG information;
    ULONG fill;
    ULONG shortBy; // a driver reporting more than it wrote, when `information` covers these
};
struct CompleteRequest {
    NTSTATUS status;
    ULONG information;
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
    std::vector<NTSTATUS> pendedCompletions;     // statuses of pended requests, in order
    std::vector<UCHAR> pnp;                      // PnP minor functions the function device got
    std::vector<SYSTEM_POWER_STATE> systemPower; // system states it was set to
    std::vector<DEVICE_POWER_STATE> devicePower; // device states it entered
    NTSTATUS wakeStatus = STATUS_SUCCESS; // how the last WAIT_WAKE ended (STATUS_PENDING: not yet)
    ULONG deviceKeyValue = 0;             // "SampleValue" of its hardware key at start
    ULONG starts = 0;                     // "Starts" of its hardware key after the start
    bool vetoQueryStop = false;
    bool vetoQueryRemove = false;
    bool swallowStart = false;       // completes START without passing it down
    bool keepDeviceAtRemove = false; // neither detaches nor deletes at REMOVE
    bool keepInitializing = false;   // AddDevice leaves DO_DEVICE_INITIALIZING set
    // Set by tests before the driver runs.
    bool leakPoolAtUnload = false;
    bool keepDeviceAtUnload = false;
    NTSTATUS entryStatus = STATUS_SUCCESS;

    void Reset();
    std::size_t PendedCompleted() {
        std::lock_guard lock(mutex);
        return pendedCompletions.size();
    }
    std::vector<UCHAR> Pnp() {
        std::lock_guard lock(mutex);
        return pnp;
    }
};
Record& Sample();

DRIVER_INITIALIZE DriverEntry;

// Writes the service key (Legacy as given) and registers the image with the kernel.
void Install(bool legacy, ULONG type = 1, ULONG start = 3);
// Installs the driver as a PnP function driver with a package for `hardwareId`, whose
// hardware key gets "SampleValue"=42.
void InstallPackage(const std::u16string& hardwareId,
                    std::vector<std::u16string> upperFilters = {});

} // namespace sample
