#include "platform/kernel/tests/bus_driver.h"

#include <cstring>

#include "platform/base/wide_format.h"
#include "platform/kernel/driver_scope.h"
#include "platform/kernel/kernel.h"

namespace bus {
namespace {

constexpr ULONG kTag = 0x73754251; // "QBus"
constexpr int kMaxChildren = 8;

struct Fdo;

struct Child {
    bool isPdo;
    int index;
    bool present; // reported in the bus relations
    PDEVICE_OBJECT self;
};

struct Fdo {
    bool isPdo;
    PDEVICE_OBJECT self;
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT pdo;
    FAST_MUTEX lock;
    PDEVICE_OBJECT children[kMaxChildren];
};

PDRIVER_OBJECT gDriver = nullptr;
Fdo* gFdo = nullptr;

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS Answer(PIRP irp, const std::u16string& text) {
    const SIZE_T bytes = (text.size() + 1) * sizeof(WCHAR);
    auto* copy = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, bytes, kTag));
    if (copy == nullptr)
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
    std::memcpy(copy, text.c_str(), bytes);
    return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(copy));
}

void Note(const std::string& what) {
    std::lock_guard lock(Bus().mutex);
    Bus().events.push_back(what);
}

NTSTATUS ChildPnp(PDEVICE_OBJECT device, PIRP irp) {
    auto* child = static_cast<Child*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_ID: {
        const std::u16string hardware =
            platform::base::WideStringFormat(u"QXBUS\\CHILD_%02d", child->index);
        switch (stack->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            return Answer(irp, u"QXBUS\\CHILD");
        case BusQueryInstanceID:
            return Answer(irp, platform::base::WideStringFormat(u"%d", child->index));
        case BusQueryHardwareIDs:
            return Answer(irp, hardware + u'\0' + u"QXBUS\\CHILD" + u'\0');
        default:
            return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
        }
    }
    case IRP_MN_QUERY_DEVICE_TEXT:
        if (stack->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription)
            return Answer(irp, platform::base::WideStringFormat(u"Sample child %d", child->index));
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
        caps->UniqueID = FALSE;
        caps->SurpriseRemovalOK = TRUE;
        return Complete(irp, STATUS_SUCCESS);
    }
    case IRP_MN_SURPRISE_REMOVAL:
        Note("surprise child " + std::to_string(child->index));
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        return Complete(irp, STATUS_SUCCESS);
    case IRP_MN_REMOVE_DEVICE: {
        Note("child " + std::to_string(child->index));
        const bool present = child->present;
        Complete(irp, STATUS_SUCCESS);
        if (!present) { // no longer on the bus: this object goes
            ExAcquireFastMutex(&gFdo->lock);
            gFdo->children[child->index % kMaxChildren] = nullptr;
            ExReleaseFastMutex(&gFdo->lock);
            IoDeleteDevice(device);
        }
        return STATUS_SUCCESS;
    }
    default:
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

NTSTATUS Signal(PDEVICE_OBJECT, PIRP, PVOID context) {
    KeSetEvent(static_cast<PKEVENT>(context), 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS FdoPnp(PDEVICE_OBJECT device, PIRP irp) {
    auto* fdo = static_cast<Fdo*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, Signal, &done, TRUE, TRUE, TRUE);
        if (IoCallDriver(fdo->lower, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        return Complete(irp, irp->IoStatus.Status);
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS: {
        if (stack->Parameters.QueryDeviceRelations.Type != BusRelations)
            break;
        ExAcquireFastMutex(&fdo->lock);
        ULONG count = 0;
        for (PDEVICE_OBJECT child : fdo->children)
            if (child != nullptr && static_cast<Child*>(child->DeviceExtension)->present)
                ++count;
        auto* relations = static_cast<PDEVICE_RELATIONS>(ExAllocatePoolWithTag(
            PagedPool, sizeof(DEVICE_RELATIONS) + count * sizeof(PDEVICE_OBJECT), kTag));
        if (relations == nullptr) {
            ExReleaseFastMutex(&fdo->lock);
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES);
        }
        relations->Count = 0;
        for (PDEVICE_OBJECT child : fdo->children)
            if (child != nullptr && static_cast<Child*>(child->DeviceExtension)->present) {
                ObReferenceObject(child);
                relations->Objects[relations->Count++] = child;
            }
        ExReleaseFastMutex(&fdo->lock);
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(relations);
        break;
    }
    case IRP_MN_SURPRISE_REMOVAL: {
        // The bus is gone: so are the devices on it.
        Note("surprise bus");
        ExAcquireFastMutex(&fdo->lock);
        for (PDEVICE_OBJECT child : fdo->children)
            if (child != nullptr)
                static_cast<Child*>(child->DeviceExtension)->present = false;
        ExReleaseFastMutex(&fdo->lock);
        break;
    }
    case IRP_MN_REMOVE_DEVICE: {
        Note("bus");
        // Children still present go with their bus.
        for (PDEVICE_OBJECT& child : fdo->children)
            if (child != nullptr) {
                IoDeleteDevice(child);
                child = nullptr;
            }
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        const NTSTATUS status = IoCallDriver(fdo->lower, irp);
        IoDetachDevice(fdo->lower);
        gFdo = nullptr;
        IoDeleteDevice(device);
        return status;
    }
    default:
        break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(fdo->lower, irp);
}

NTSTATUS DispatchPnp(PDEVICE_OBJECT device, PIRP irp) {
    return static_cast<Child*>(device->DeviceExtension)->isPdo ? ChildPnp(device, irp)
                                                               : FdoPnp(device, irp);
}

NTSTATUS DispatchPower(PDEVICE_OBJECT device, PIRP irp) {
    if (static_cast<Child*>(device->DeviceExtension)->isPdo) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        if (stack->MinorFunction == IRP_MN_SET_POWER)
            PoSetPowerState(device, stack->Parameters.Power.Type, stack->Parameters.Power.State);
        PoStartNextPowerIrp(irp);
        return Complete(irp, stack->MinorFunction == IRP_MN_WAIT_WAKE ? STATUS_NOT_SUPPORTED
                                                                      : STATUS_SUCCESS);
    }
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(static_cast<Fdo*>(device->DeviceExtension)->lower, irp);
}

NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(Fdo), nullptr, FILE_DEVICE_BUS_EXTENDER, 0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto* fdo = static_cast<Fdo*>(device->DeviceExtension);
    fdo->self = device;
    fdo->pdo = pdo;
    ExInitializeFastMutex(&fdo->lock);
    fdo->lower = IoAttachDeviceToDeviceStack(device, pdo);
    gFdo = fdo;
    device->Flags |= DO_POWER_PAGABLE;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS Entry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    gDriver = driver;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    driver->DriverExtension->AddDevice = AddDevice;
    driver->DriverUnload = [](PDRIVER_OBJECT) { gDriver = nullptr; };
    return STATUS_SUCCESS;
}

// Pass-through upper filter.
struct FilterExtension {
    PDEVICE_OBJECT lower;
};

NTSTATUS FilterDispatch(PDEVICE_OBJECT device, PIRP irp) {
    auto* ext = static_cast<FilterExtension*>(device->DeviceExtension);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const UCHAR major = stack->MajorFunction, minor = stack->MinorFunction;
    if (major == IRP_MJ_PNP) {
        std::lock_guard lock(Bus().mutex);
        Bus().filterPnp.push_back(minor);
    }
    if (major == IRP_MJ_POWER)
        PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    PDEVICE_OBJECT lower = ext->lower;
    const NTSTATUS status = IoCallDriver(lower, irp);
    if (major == IRP_MJ_PNP && minor == IRP_MN_REMOVE_DEVICE) {
        IoDetachDevice(lower);
        IoDeleteDevice(device);
    }
    return status;
}

NTSTATUS FilterAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT device = nullptr;
    NTSTATUS status = IoCreateDevice(driver, sizeof(FilterExtension), nullptr, FILE_DEVICE_UNKNOWN,
                                     0, FALSE, &device);
    if (!NT_SUCCESS(status))
        return status;
    auto* ext = static_cast<FilterExtension*>(device->DeviceExtension);
    ext->lower = IoAttachDeviceToDeviceStack(device, pdo);
    device->Flags |= ext->lower->Flags & (DO_BUFFERED_IO | DO_POWER_PAGABLE);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS FilterEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction)
        dispatch = FilterDispatch;
    driver->DriverExtension->AddDevice = FilterAddDevice;
    driver->DriverUnload = [](PDRIVER_OBJECT) {};
    return STATUS_SUCCESS;
}

// Runs a change of the bus in its driver's scope, as its own code would.
template <typename Change>
void OnBus(Change change) {
    platform::kernel::DriverScope scope(gDriver);
    ExAcquireFastMutex(&gFdo->lock);
    change();
    ExReleaseFastMutex(&gFdo->lock);
    IoInvalidateDeviceRelations(gFdo->pdo, BusRelations);
}

} // namespace

void Record::Reset() {
    std::lock_guard lock(mutex);
    events.clear();
    filterPnp.clear();
}

Record& Bus() {
    static Record record;
    return record;
}

void Install() {
    auto& registry = platform::kernel::CurrentRegistry();
    const std::u16string key = std::u16string(platform::kernel::kServicesKey) + u"\\QxBus";
    registry.SetString(platform::kernel::RegistryRoot::LocalMachine, key, u"ImagePath",
                       u"System32\\drivers\\qxbus.sys", REG_EXPAND_SZ);
    registry.SetDword(platform::kernel::RegistryRoot::LocalMachine, key, u"Type", 1);
    registry.SetDword(platform::kernel::RegistryRoot::LocalMachine, key, u"Start", 3);
    auto& kernel = platform::kernel::Kernel::Current();
    kernel.Io().RegisterDriverImage(u"qxbus.sys", Entry);
    platform::kernel::DriverPackage package;
    package.hardwareIds = {kRootId};
    package.service = u"QxBus";
    kernel.Pnp().AddDriverPackage(std::move(package));
}

void Plug(int index) {
    platform::kernel::DriverScope scope(gDriver);
    PDEVICE_OBJECT pdo = nullptr;
    if (!NT_SUCCESS(IoCreateDevice(gDriver, sizeof(Child), nullptr, FILE_DEVICE_UNKNOWN,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo)))
        return;
    auto* child = static_cast<Child*>(pdo->DeviceExtension);
    child->isPdo = true;
    child->index = index;
    child->present = true;
    child->self = pdo;
    pdo->Flags |= DO_POWER_PAGABLE;
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    bool used = false;
    OnBus([&] {
        PDEVICE_OBJECT& slot = gFdo->children[index % kMaxChildren];
        if (slot != nullptr) {
            static_cast<Child*>(slot->DeviceExtension)->present = true;
            return;
        }
        slot = pdo;
        used = true;
    });
    if (!used)
        IoDeleteDevice(pdo);
}

void Unplug(int index) {
    OnBus([index] {
        if (PDEVICE_OBJECT slot = gFdo->children[index % kMaxChildren])
            static_cast<Child*>(slot->DeviceExtension)->present = false;
    });
}

void CreateFilter() {
    platform::kernel::Kernel::Current().Io().CreateBuiltinDriver(u"QxFilter", FilterEntry);
}

} // namespace bus
