// The root bus: the PnP manager's own driver, whose physical device objects are the
// root-enumerated devices. They answer the identity queries from what the machine said when
// it created them, complete every PnP and power request themselves (as the bottom of their
// stacks), record their power state and hold a WAIT_WAKE until the device wakes or the
// request is cancelled.
#include <cstring>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/pnp_internal.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/spinlock.h"

namespace platform::kernel {
namespace {

constexpr ULONG kRootPdoSignature = 0x50746F52; // "RotP"
constexpr ULONG kIdTag = 0x64497052;            // "RpId"

struct RootPdoExtension {
    ULONG signature;
    RootDevice* device; // owned
    bool missing;
    KSPIN_LOCK lock;
    PIRP waitWake;
};

RootPdoExtension* Ext(PDEVICE_OBJECT pdo) {
    auto* ext = static_cast<RootPdoExtension*>(pdo->DeviceExtension);
    return ext != nullptr && ext->signature == kRootPdoSignature ? ext : nullptr;
}

NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// A pool copy of a string (doubly terminated for a list), as a bus driver answers queries.
NTSTATUS CopyAnswer(const std::vector<std::u16string>& strings, bool list, PIRP irp) {
    std::u16string text;
    for (const std::u16string& s : strings) {
        text += s;
        text += u'\0';
        if (!list)
            break;
    }
    if (text.empty())
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    if (list)
        text += u'\0';
    auto* copy =
        static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, text.size() * sizeof(WCHAR), kIdTag));
    if (copy == nullptr)
        return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
    return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(copy));
}

NTSTATUS RootPnp(PDEVICE_OBJECT pdo, PIRP irp) {
    RootPdoExtension* ext = Ext(pdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const RootDevice& device = *ext->device;
    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_ID:
        switch (stack->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            return CopyAnswer({device.deviceId}, false, irp);
        case BusQueryInstanceID:
            return CopyAnswer({device.instanceId}, false, irp);
        case BusQueryHardwareIDs:
            return CopyAnswer(device.hardwareIds, true, irp);
        case BusQueryCompatibleIDs:
            return CopyAnswer(device.compatibleIds, true, irp);
        default:
            return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
        }
    case IRP_MN_QUERY_DEVICE_TEXT:
        if (stack->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription &&
            !device.description.empty())
            return CopyAnswer({device.description}, false, irp);
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = stack->Parameters.DeviceCapabilities.Capabilities;
        caps->UniqueID = TRUE;
        caps->SilentInstall = TRUE;
        caps->RawDeviceOK = device.rawDeviceOk ? 1 : 0;
        caps->SurpriseRemovalOK = TRUE;
        caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; ++s)
            caps->DeviceState[s] = PowerDeviceD3;
        caps->SystemWake = PowerSystemSleeping3;
        caps->DeviceWake = PowerDeviceD3;
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (stack->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            auto* relations = static_cast<PDEVICE_RELATIONS>(
                ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS), kIdTag));
            if (relations == nullptr)
                return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
            relations->Count = 1;
            relations->Objects[0] = pdo;
            ObReferenceObject(pdo);
            return Complete(irp, STATUS_SUCCESS, reinterpret_cast<ULONG_PTR>(relations));
        }
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_REMOVE_DEVICE: {
        const bool missing = ext->missing;
        Complete(irp, STATUS_SUCCESS, 0);
        if (missing) {
            delete ext->device;
            ext->device = nullptr;
            ext->signature = 0;
            IoDeleteDevice(pdo);
        }
        return STATUS_SUCCESS;
    }
    default:
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

VOID CancelWaitWake(PDEVICE_OBJECT pdo, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    RootPdoExtension* ext = Ext(pdo);
    KIRQL irql;
    KeAcquireSpinLock(&ext->lock, &irql);
    if (ext->waitWake == irp)
        ext->waitWake = nullptr;
    KeReleaseSpinLock(&ext->lock, irql);
    PoStartNextPowerIrp(irp);
    Complete(irp, STATUS_CANCELLED, 0);
}

NTSTATUS RootPower(PDEVICE_OBJECT pdo, PIRP irp) {
    RootPdoExtension* ext = Ext(pdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
        PoSetPowerState(pdo, stack->Parameters.Power.Type, stack->Parameters.Power.State);
        PoStartNextPowerIrp(irp);
        return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_QUERY_POWER:
        PoStartNextPowerIrp(irp);
        return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_WAIT_WAKE: {
        KIRQL irql;
        KeAcquireSpinLock(&ext->lock, &irql);
        if (ext->waitWake != nullptr) {
            KeReleaseSpinLock(&ext->lock, irql);
            PoStartNextPowerIrp(irp);
            return Complete(irp, STATUS_DEVICE_BUSY, 0);
        }
        IoSetCancelRoutine(irp, CancelWaitWake);
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            KeReleaseSpinLock(&ext->lock, irql);
            PoStartNextPowerIrp(irp);
            return Complete(irp, STATUS_CANCELLED, 0);
        }
        IoMarkIrpPending(irp);
        ext->waitWake = irp;
        KeReleaseSpinLock(&ext->lock, irql);
        return STATUS_PENDING;
    }
    default:
        PoStartNextPowerIrp(irp);
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
}

} // namespace

NTSTATUS RootBusEntry(PDRIVER_OBJECT driver, PUNICODE_STRING) {
    driver->MajorFunction[IRP_MJ_PNP] = RootPnp;
    driver->MajorFunction[IRP_MJ_POWER] = RootPower;
    return STATUS_SUCCESS;
}

NTSTATUS CreateRootPdo(PDRIVER_OBJECT rootDriver, const RootDevice& device, PDEVICE_OBJECT* pdo) {
    DriverScope scope(rootDriver);
    NTSTATUS status =
        IoCreateDevice(rootDriver, sizeof(RootPdoExtension), nullptr, FILE_DEVICE_CONTROLLER,
                       FILE_AUTOGENERATED_DEVICE_NAME, FALSE, pdo);
    if (!NT_SUCCESS(status))
        return status;
    auto* ext = static_cast<RootPdoExtension*>((*pdo)->DeviceExtension);
    ext->signature = kRootPdoSignature;
    ext->device = new RootDevice(device);
    KeInitializeSpinLock(&ext->lock);
    (*pdo)->Flags |= DO_POWER_PAGABLE;
    (*pdo)->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void MarkRootPdoMissing(PDEVICE_OBJECT pdo) {
    if (RootPdoExtension* ext = Ext(pdo))
        ext->missing = true;
}

NTSTATUS SignalRootWake(PDEVICE_OBJECT pdo) {
    RootPdoExtension* ext = Ext(pdo);
    if (ext == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;
    KIRQL irql;
    KeAcquireSpinLock(&ext->lock, &irql);
    PIRP irp = ext->waitWake;
    if (irp == nullptr || IoSetCancelRoutine(irp, nullptr) == nullptr) {
        KeReleaseSpinLock(&ext->lock, irql);
        return STATUS_NOT_FOUND;
    }
    ext->waitWake = nullptr;
    KeReleaseSpinLock(&ext->lock, irql);
    DriverScope scope(pdo->DriverObject);
    PoStartNextPowerIrp(irp);
    Complete(irp, STATUS_SUCCESS, 0);
    return STATUS_SUCCESS;
}

} // namespace platform::kernel
