/*
 * Runs a built-in kernel driver that puts a filter device on a child device, pairs it with a
 * KsAudioDevice and lets tests look those objects up. AddDevice creates and registers the pair;
 * Dispatch has it bound on start and taken down on remove, and passes other requests on. The
 * registry owns the objects while the device extension has only a raw pointer, so an object must
 * stay registered as long as requests can reach it.
 */
#include "peers/ks_audio/ks_audio.h"

#include <mutex>

#include "peers/plugin_filter/filter_device.h"
#include "platform/base/wide_format.h"

namespace peers::ks_audio {
namespace {

struct Extension {
    filter::FilterExtension filter; // first: the pass-through helpers read it
    KsAudioDevice* device;
};

// The mutex guards both members. served is not lowered on remove: a device removed and added again
// leaves one entry but a count of 2.
struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<KsAudioDevice>> devices;
    size_t served = 0;
};

Registry& Served() {
    static Registry registry;
    return registry;
}

KsAudioDevice* DeviceOf(PDEVICE_OBJECT device) {
    return static_cast<Extension*>(device->DeviceExtension)->device;
}

IO_COMPLETION_ROUTINE StartDone;
// Stops the completion here, so the IRP still belongs to Start, which reads its status and
// completes it.
NTSTATUS StartDone(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// The start goes to the child first; once it has started, the stand-in binds.
NTSTATUS Start(PDEVICE_OBJECT device, PIRP irp) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, StartDone, &done, TRUE, TRUE, TRUE);
    if (IoCallDriver(static_cast<Extension*>(device->DeviceExtension)->filter.lower, irp) ==
        STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    // IoCallDriver may have returned STATUS_PENDING, so the final status is read from the IRP. A
    // failed Bind fails the whole start.
    NTSTATUS status = irp->IoStatus.Status;
    if (NT_SUCCESS(status))
        status = DeviceOf(device)->Bind();
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_PNP) {
        if (stack->MinorFunction == IRP_MN_START_DEVICE)
            return Start(device, irp);
        if (stack->MinorFunction == IRP_MN_REMOVE_DEVICE) {
            KsAudioDevice* served = DeviceOf(device);
            // Runs before the registry lock is taken, because it waits for driver calls in
            // progress and would hold up lookups meanwhile.
            served->Remove();
            Registry& registry = Served();
            std::lock_guard lock(registry.mutex);
            std::erase_if(registry.devices, [&](const auto& d) { return d.get() == served; });
        }
    }
    return filter::PassDown(device, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    const NTSTATUS status = filter::AddFilterDevice(driver, pdo, sizeof(Extension));
    if (!NT_SUCCESS(status))
        return status;
    // The new device is the top of the child's stack.
    PDEVICE_OBJECT device = pdo->AttachedDevice;
    auto* extension = static_cast<Extension*>(device->DeviceExtension);
    auto served = std::make_shared<KsAudioDevice>(device, extension->filter.lower);
    extension->device = served.get();
    Registry& registry = Served();
    std::lock_guard lock(registry.mutex);
    // Listed before the start, so Devices() can return an object that is not bound yet.
    registry.devices.push_back(std::move(served));
    ++registry.served;
    return STATUS_SUCCESS;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    filter::InitFilterDriver(driver, Dispatch, AddDevice);
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS CreateDriver(platform::kernel::Kernel& kernel) {
    return kernel.Io().CreateBuiltinDriver(kDriverName, Entry);
}

// The ids are padded to four upper-case hex digits: 0x2A and 0x100 give VID_002A&PID_0100&KS after
// the enumerator name.
platform::kernel::DriverPackage Package(USHORT vendorId, USHORT productId,
                                        const char16_t* enumerator) {
    platform::kernel::DriverPackage package;
    package.hardwareIds.push_back(platform::base::WideStringFormat(
        u"%s\\VID_%04X&PID_%04X&KS", enumerator, vendorId, productId));
    package.service = kDriverName;
    return package;
}

// The copy shares ownership, so callers can walk it without the lock while a remove changes the
// registry.
std::vector<std::shared_ptr<KsAudioDevice>> Devices() {
    Registry& registry = Served();
    std::lock_guard lock(registry.mutex);
    return registry.devices;
}

std::shared_ptr<KsAudioDevice> BoundDevice() {
    for (auto& device : Devices())
        if (device->Bound())
            return device;
    return nullptr;
}

size_t DevicesServed() {
    Registry& registry = Served();
    std::lock_guard lock(registry.mutex);
    return registry.served;
}

} // namespace peers::ks_audio
