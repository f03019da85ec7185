// A function device: a device object attached on top of a lower device stack, with the PnP
// and power policy that turns the system's requests into hooks for the subclass.
#pragma once

#include "driver/core/pnp_device_base.h"
#include "driver/core/usb_device.h"
#include "driver/core/work_item.h"

class FunctionDeviceBase : public PnpDeviceBase {
public:
    NTSTATUS DispatchPnp(PIRP irp) override;
    NTSTATUS DispatchPower(PIRP irp) override;
    NTSTATUS DispatchSystemControl(PIRP irp) override; // passed down

    PDEVICE_OBJECT PhysicalDeviceObject() const { return physicalDevice_; }
    UsbDevice& Lower() { return lower_; }

protected:
    FunctionDeviceBase() = default;

    // Hooks, called with the object's lock held unless said otherwise.
    virtual void BeforeQueryCapabilities() {}
    // Adjusts the capabilities the lower driver returned.
    virtual void OnQueryCapabilities(PDEVICE_CAPABILITIES capabilities) {}
    virtual void StoreCapabilities(const DEVICE_CAPABILITIES& capabilities);
    // Owns the request: passes it down (or answers it) and releases the remove lock.
    virtual NTSTATUS OnQueryDeviceRelations(PIRP irp);
    virtual NTSTATUS OnStartDevice() { return STATUS_SUCCESS; }
    virtual NTSTATUS OnQueryStop() { return STATUS_SUCCESS; }
    virtual void OnCancelStop() {}
    virtual void OnStopDevice() {}
    virtual NTSTATUS OnQueryRemove() { return STATUS_SUCCESS; }
    virtual void OnCancelRemove() {}
    virtual void OnRemoveDevice() {}
    virtual void AfterRemoval() {} // without the lock
    virtual void OnSurpriseRemoval() {}
    virtual void AfterSurpriseRemoval() {} // without the lock
    // Called when no lower driver answered the query; 0 answers it.
    virtual NTSTATUS OnQueryInterface(const GUID* type, USHORT size, USHORT version,
                                      PINTERFACE interface, PVOID interfaceData) {
        return STATUS_NOT_SUPPORTED;
    }
    // Power hooks, called without the lock (they take it as they need).
    virtual NTSTATUS OnQuerySystemPower(SYSTEM_POWER_STATE state) { return STATUS_SUCCESS; }
    virtual NTSTATUS OnQueryDevicePower(DEVICE_POWER_STATE state) { return STATUS_SUCCESS; }
    virtual void OnDevicePowerDown(DEVICE_POWER_STATE state) {}
    virtual NTSTATUS OnDevicePowerUp(DEVICE_POWER_STATE state) { return STATUS_SUCCESS; }
    // S0 gives D0, every other system state D3.
    virtual DEVICE_POWER_STATE DeviceStateFor(SYSTEM_POWER_STATE state);
    virtual void SetSystemPower(SYSTEM_POWER_STATE state) { systemPowerState_ = state; }
    virtual void SetDevicePower(DEVICE_POWER_STATE state) { RecordDevicePowerState(state); }
    // Completes the request with its current status; it is not passed down.
    virtual NTSTATUS OnWaitWake(PIRP irp);

    // Attaches the device object above the physical device object's stack; false when the
    // stack is being removed.
    bool AttachToStack(PDEVICE_OBJECT physicalDevice);
    void DetachFromStack();

    // A request of the subclass's own that stop and removal cancel.
    void RegisterOutstandingRequest(PIRP irp) { outstanding_ = irp; }

    // Passes the current request (PnP, power or other) down and releases the remove lock.
    NTSTATUS PassDown(PIRP irp);

private:
    NTSTATUS SendDownAndWait(PIRP irp);
    // Marks the request pending and sends it down with a completion routine (power).
    NTSTATUS PendAndSendDown(PIRP irp, PIO_COMPLETION_ROUTINE done);
    void CancelOutstanding();

    NTSTATUS StartDevice(PIRP irp);
    NTSTATUS QueryStop(PIRP irp);
    NTSTATUS CancelStopOrRemove(PIRP irp, bool remove);
    NTSTATUS StopDevice(PIRP irp);
    NTSTATUS QueryRemove(PIRP irp);
    NTSTATUS RemoveDevice(PIRP irp);
    NTSTATUS SurpriseRemoval(PIRP irp);
    NTSTATUS QueryInterface(PIRP irp);
    NTSTATUS QueryCapabilities(PIRP irp);

    NTSTATUS SystemPowerRequest(PIRP irp);
    NTSTATUS DevicePowerUp(PIRP irp);
    NTSTATUS DevicePowerDown(PIRP irp);
    NTSTATUS FinishPowerDown(PIRP irp);

    static IO_COMPLETION_ROUTINE SystemPowerDone;
    static REQUEST_POWER_COMPLETE DevicePowerRequestDone;
    static IO_COMPLETION_ROUTINE PowerUpDone;
    static IO_COMPLETION_ROUTINE StartNextPowerDone;
    static WORK_CALLBACK PowerUpWork;
    static WORK_CALLBACK PowerDownWork;

    UsbDevice lower_;
    PDEVICE_OBJECT physicalDevice_ = nullptr;
    PIRP outstanding_ = nullptr;
    WorkItem powerUpItem_;
    WorkItem powerDownItem_;
};
