// The I/O manager: driver images and loaded drivers, and the work the kernel does for
// requests it owns (threaded requests of drivers, requests from user mode, file objects).
//
// Driver images are registered by their Windows file name ("qxquintara_x64.sys" -> its
// DriverEntry). Loading a driver reads its service key
// HKLM\SYSTEM\CurrentControlSet\Services\<name> ("ImagePath": the image's file name is looked
// up; "Type" must be 1, a kernel driver; "Start" 4 means disabled), creates "\Driver\<name>"
// and calls DriverEntry at PASSIVE_LEVEL with the registry path
// "\Registry\Machine\System\CurrentControlSet\Services\<name>". Built-in drivers (a bus
// driver the machine provides) have no service key: their DriverEntry gets an empty path.
// Unloading calls DriverUnload and then checks that the driver left nothing behind: device
// objects (other than deleted ones still held by open handles), pool, IRPs and MDLs charged to
// it (allocations are charged by the driver scope the kernel sets around every driver
// routine, see driver_scope.h).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/wide_string.h"
#include "platform/kernel/irp.h"

namespace platform::kernel {

inline constexpr char16_t kServicesKey[] = u"SYSTEM\\CurrentControlSet\\Services";

class IoManager {
public:
    IoManager() = default;
    ~IoManager();
    IoManager(const IoManager&) = delete;
    IoManager& operator=(const IoManager&) = delete;

    // A null entry takes the image off the machine.
    void RegisterDriverImage(std::u16string_view fileName, PDRIVER_INITIALIZE entry);

    // STATUS_OBJECT_NAME_NOT_FOUND without a service key or a registered image,
    // STATUS_INVALID_IMAGE_FORMAT for a service that is no kernel driver,
    // STATUS_DRIVER_UNABLE_TO_LOAD for a disabled one, STATUS_IMAGE_ALREADY_LOADED when
    // loaded; else DriverEntry's status (a failing driver is unloaded without DriverUnload).
    NTSTATUS LoadDriver(std::u16string_view serviceName, PDRIVER_OBJECT* driver = nullptr);
    NTSTATUS CreateBuiltinDriver(std::u16string_view name, PDRIVER_INITIALIZE entry,
                                 PDRIVER_OBJECT* driver = nullptr);
    // The loaded driver of a service, or null.
    PDRIVER_OBJECT FindDriver(std::u16string_view serviceName) const;
    std::vector<PDRIVER_OBJECT> LoadedDrivers() const;
    bool IsBuiltin(PDRIVER_OBJECT driver) const;
    // STATUS_OBJECT_NAME_NOT_FOUND when not loaded, STATUS_INVALID_DEVICE_REQUEST without an
    // unload routine, STATUS_DEVICE_BUSY while the PnP manager still has devices of it. While
    // handles are open on its devices, or deleted devices of it are still referenced, the
    // unload waits (as on Windows) and completes when the last of them goes.
    NTSTATUS UnloadDriver(std::u16string_view serviceName);
    NTSTATUS UnloadDriver(PDRIVER_OBJECT driver);
    bool UnloadPending(PDRIVER_OBJECT driver) const;
    // A PnP driver the PnP manager no longer uses but which still has device objects of its
    // own (a control device): it unloads when the last of them has been deleted and freed,
    // unless the PnP manager has given it a device again by then.
    void UnloadWhenDevicesGone(PDRIVER_OBJECT driver);
    // Device objects of a driver that exist (deleted ones still referenced included).
    void DeviceCreated(PDRIVER_OBJECT driver);
    void DeviceFreed(PDRIVER_OBJECT driver);
    // A file object on the device closed.
    void FileClosed(PDEVICE_OBJECT device);
    // Whether the PnP manager has devices of a driver (set by the PnP manager).
    void SetDeviceUseQuery(std::function<bool(PDRIVER_OBJECT)> inUse);

    // Cancels every request of an exiting thread and waits until they have completed.
    void CancelThreadIo(PKTHREAD thread);
    // Unloads every driver (machine shutdown), newest first, where it can be.
    void UnloadAll();

private:
    bool Busy(PDRIVER_OBJECT driver) const; // with mutex_ held
    NTSTATUS CompleteUnload(PDRIVER_OBJECT driver);
    void TryPendingUnload(PDRIVER_OBJECT driver);
    NTSTATUS Load(std::u16string_view name, PDRIVER_INITIALIZE entry, bool builtin,
                  PDRIVER_OBJECT* out);

    mutable std::mutex mutex_;
    std::map<std::u16string, PDRIVER_INITIALIZE, base::NoCaseLess> images_;
    std::map<std::u16string, PDRIVER_OBJECT, base::NoCaseLess> drivers_; // by service name
    std::vector<PDRIVER_OBJECT> order_;                                  // load order
    std::vector<PDRIVER_OBJECT> builtin_;
    std::map<PDRIVER_OBJECT, LONG> liveDevices_;
    std::vector<PDRIVER_OBJECT> unloadPending_;
    std::vector<PDRIVER_OBJECT> unloadWhenEmpty_;
    std::function<bool(PDRIVER_OBJECT)> inUse_;
};

extern OBJECT_TYPE DriverObjectType;
extern OBJECT_TYPE DeviceObjectType;
extern OBJECT_TYPE FileObjectType;
// The device object a routine was given; stops the machine when it is none or was freed.
PDEVICE_OBJECT RequireDevice(PDEVICE_OBJECT device, const char* routine);

// Opens a device by an object path for the calling process in `mode` (no handle): the file
// object, referenced. See IoUserCreateFile for the answers.
NTSTATUS OpenDeviceFile(std::u16string_view path, ACCESS_MASK desiredAccess, ULONG shareAccess,
                        bool overlapped, KPROCESSOR_MODE mode, PFILE_OBJECT* file);

// The I/O manager's work at the top of its requests' stacks.
// Threaded requests (IoBuild*): copies buffered output back, sets the IOSB and event,
// unlocks and frees MDLs and frees the IRP.
void FinishThreadedIrp(PIRP irp, void* outputLength);
// Sends an IRP the kernel built itself to `device` and waits for it in the calling thread;
// the IRP is freed. Returns the final status (and information).
NTSTATUS SendSynchronousIrp(PDEVICE_OBJECT device, PIRP irp, ULONG_PTR* information = nullptr);

} // namespace platform::kernel

// Driver objects are objects of this type.
extern POBJECT_TYPE* IoDriverObjectType;

// Loads or unloads the driver of a service key given by its registry path
// ("\Registry\Machine\System\CurrentControlSet\Services\<name>").
NTSTATUS ZwLoadDriver(PUNICODE_STRING DriverServiceName);
NTSTATUS ZwUnloadDriver(PUNICODE_STRING DriverServiceName);
