// FunctionDeviceBase: power requests.
#include "driver/core/function_device_base.h"

DEVICE_POWER_STATE FunctionDeviceBase::DeviceStateFor(SYSTEM_POWER_STATE state) {
    return state == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
}

NTSTATUS FunctionDeviceBase::OnWaitWake(PIRP irp) {
    PoStartNextPowerIrp(irp);
    return CompleteAndRelease(irp, irp->IoStatus.Status, irp->IoStatus.Information);
}

NTSTATUS FunctionDeviceBase::DispatchPower(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (pnpState_ < kPnpStarted) {
        PoStartNextPowerIrp(irp);
        return PassDown(irp);
    }
    const bool system = stack->Parameters.Power.Type == SystemPowerState;
    switch (stack->MinorFunction) {
    case IRP_MN_WAIT_WAKE:
        return OnWaitWake(irp);
    case IRP_MN_SET_POWER: {
        if (system)
            return SystemPowerRequest(irp);
        const ULONG state = stack->Parameters.Power.State.DeviceState;
        if (state == devicePowerState_) {
            PoStartNextPowerIrp(irp);
            return PassDown(irp);
        }
        return state < devicePowerState_ ? DevicePowerUp(irp) : DevicePowerDown(irp);
    }
    case IRP_MN_QUERY_POWER: {
        const NTSTATUS result = system
                                    ? OnQuerySystemPower(stack->Parameters.Power.State.SystemState)
                                    : OnQueryDevicePower(stack->Parameters.Power.State.DeviceState);
        if (result != STATUS_SUCCESS) {
            // Every way a query ends lets the next power request through.
            PoStartNextPowerIrp(irp);
            return CompleteAndRelease(irp, result);
        }
        if (system)
            return SystemPowerRequest(irp);
        PoStartNextPowerIrp(irp);
        return PassDown(irp);
    }
    default:
        PoStartNextPowerIrp(irp);
        return PassDown(irp);
    }
}

// A system request (set or query) goes down first; on its way back it asks for the device
// request of the matching device state, whose completion completes the system request.
NTSTATUS FunctionDeviceBase::SystemPowerRequest(PIRP irp) {
    return PendAndSendDown(irp, SystemPowerDone);
}

NTSTATUS FunctionDeviceBase::PendAndSendDown(PIRP irp, PIO_COMPLETION_ROUTINE done) {
    IoMarkIrpPending(irp);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, done, this, TRUE, TRUE, TRUE);
    PoCallDriver(lower_.LowerDevice(), irp);
    return STATUS_PENDING;
}

NTSTATUS FunctionDeviceBase::SystemPowerDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* self = static_cast<FunctionDeviceBase*>(context);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        const SYSTEM_POWER_STATE system = stack->Parameters.Power.State.SystemState;
        if (stack->MinorFunction == IRP_MN_SET_POWER)
            self->SetSystemPower(system);
        POWER_STATE device;
        device.DeviceState = self->DeviceStateFor(system);
        const NTSTATUS status = PoRequestPowerIrp(self->deviceObject_, stack->MinorFunction, device,
                                                  DevicePowerRequestDone, irp, nullptr);
        if (status == STATUS_PENDING)
            return STATUS_MORE_PROCESSING_REQUIRED;
        irp->IoStatus.Status = status;
    }
    PoStartNextPowerIrp(irp);
    self->ReleaseRemoveLock(irp);
    return STATUS_CONTINUE_COMPLETION;
}

VOID FunctionDeviceBase::DevicePowerRequestDone(PDEVICE_OBJECT deviceObject, UCHAR, POWER_STATE,
                                                PVOID context, PIO_STATUS_BLOCK ioStatus) {
    auto* self = static_cast<FunctionDeviceBase*>(OwnerOf(deviceObject));
    PIRP systemIrp = static_cast<PIRP>(context);
    systemIrp->IoStatus.Status = ioStatus->Status;
    systemIrp->IoStatus.Information = ioStatus->Information;
    PoStartNextPowerIrp(systemIrp);
    self->CompleteAndRelease(systemIrp, ioStatus->Status, ioStatus->Information);
}

NTSTATUS FunctionDeviceBase::DevicePowerUp(PIRP irp) {
    return PendAndSendDown(irp, PowerUpDone);
}

NTSTATUS FunctionDeviceBase::PowerUpDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* self = static_cast<FunctionDeviceBase*>(context);
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        // The device is powered again; the rest runs at PASSIVE_LEVEL.
        if (self->powerUpItem_.Queue(self->deviceObject_, PowerUpWork, self, irp))
            return STATUS_MORE_PROCESSING_REQUIRED;
        irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    PoStartNextPowerIrp(irp);
    self->ReleaseRemoveLock(irp);
    return STATUS_CONTINUE_COMPLETION;
}

VOID FunctionDeviceBase::PowerUpWork(PDEVICE_OBJECT, PVOID context, PVOID argument) {
    auto* self = static_cast<FunctionDeviceBase*>(context);
    PIRP irp = static_cast<PIRP>(argument);
    const DEVICE_POWER_STATE state =
        IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.DeviceState;
    const NTSTATUS result = self->OnDevicePowerUp(state);
    if (NT_SUCCESS(result))
        self->SetDevicePower(state);
    PoStartNextPowerIrp(irp);
    self->CompleteAndRelease(irp, result, irp->IoStatus.Information);
}

NTSTATUS FunctionDeviceBase::DevicePowerDown(PIRP irp) {
    if (deviceObject_->Flags & DO_POWER_PAGABLE)
        return FinishPowerDown(irp);
    IoMarkIrpPending(irp);
    if (!powerDownItem_.Queue(deviceObject_, PowerDownWork, this, irp)) {
        PoStartNextPowerIrp(irp);
        CompleteAndRelease(irp, STATUS_INSUFFICIENT_RESOURCES);
    }
    return STATUS_PENDING;
}

VOID FunctionDeviceBase::PowerDownWork(PDEVICE_OBJECT, PVOID context, PVOID argument) {
    static_cast<FunctionDeviceBase*>(context)->FinishPowerDown(static_cast<PIRP>(argument));
}

NTSTATUS FunctionDeviceBase::FinishPowerDown(PIRP irp) {
    const DEVICE_POWER_STATE state =
        IoGetCurrentIrpStackLocation(irp)->Parameters.Power.State.DeviceState;
    OnDevicePowerDown(state);
    SetDevicePower(state);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, StartNextPowerDone, this, TRUE, TRUE, TRUE);
    return PoCallDriver(lower_.LowerDevice(), irp);
}

NTSTATUS FunctionDeviceBase::StartNextPowerDone(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    PoStartNextPowerIrp(irp);
    static_cast<FunctionDeviceBase*>(context)->ReleaseRemoveLock(irp);
    return STATUS_CONTINUE_COMPLETION;
}
