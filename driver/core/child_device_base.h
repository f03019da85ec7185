// A physical device object that the driver itself creates as a child of a bus function
// device: it completes every PnP request itself and answers its identity queries.
#pragma once

#include "driver/core/kernel_string.h"
#include "driver/core/list_link.h"
#include "driver/core/pnp_device_base.h"

class BusFunctionDeviceBase;

// Presence of a child on its parent's bus.
enum : ULONG {
    kChildNew = 0,
    kChildPresent = 1,
    kChildMissing = 2,
};

class ChildDeviceBase : public PnpDeviceBase {
public:
    NTSTATUS DispatchPnp(PIRP irp) override;
    NTSTATUS DispatchPower(PIRP irp) override;
    NTSTATUS DispatchSystemControl(PIRP irp) override;
    void Lock() override;
    void Unlock() override;

    // Called by the parent after its own removal: the child goes with it, unless it was
    // surprise-removed, in which case its own REMOVE request deletes it later.
    virtual void Detach();

    ULONG Presence() const { return presence_; }
    BusFunctionDeviceBase* Parent() const { return parent_; }

protected:
    explicit ChildDeviceBase(BusFunctionDeviceBase* parent);

    // Hooks, called with the child's lock held.
    virtual void BeforeDeletingMissing() {}
    virtual NTSTATUS OnStartDevice() { return STATUS_SUCCESS; }
    virtual NTSTATUS OnQueryStop() { return STATUS_SUCCESS; }
    virtual void OnCancelStop() {}
    virtual void OnStopDevice() {}
    virtual NTSTATUS OnQueryRemove() { return STATUS_SUCCESS; }
    virtual void OnCancelRemove() {}
    virtual void OnRemoveDevice() {}
    virtual void OnSurpriseRemoval() {}
    virtual void FillCapabilities(PDEVICE_CAPABILITIES capabilities) {
        *capabilities = capabilities_;
    }
    virtual NTSTATUS QueryDeviceRelations(PIRP irp);
    // Answered with the request's current status unless a subclass knows better.
    virtual NTSTATUS QueryResources(PIRP irp) { return irp->IoStatus.Status; }
    virtual NTSTATUS QueryResourceRequirements(PIRP irp) { return irp->IoStatus.Status; }
    virtual NTSTATUS QueryId(PIRP irp);
    virtual NTSTATUS QueryDeviceText(PIRP irp);
    virtual NTSTATUS QueryBusInformation(PIRP irp) { return irp->IoStatus.Status; }
    virtual NTSTATUS OnQueryInterface(PIRP irp) { return irp->IoStatus.Status; }
    virtual NTSTATUS ReadConfig(PIRP irp) { return irp->IoStatus.Status; }
    virtual NTSTATUS WriteConfig(PIRP irp) { return irp->IoStatus.Status; }
    virtual NTSTATUS OnQuerySystemPower(SYSTEM_POWER_STATE state) { return STATUS_SUCCESS; }
    virtual NTSTATUS OnQueryDevicePower(DEVICE_POWER_STATE state) { return STATUS_SUCCESS; }
    virtual void OnSetSystemPower(SYSTEM_POWER_STATE state) {}
    virtual NTSTATUS OnSetDevicePower(DEVICE_POWER_STATE state);
    // Completes the request itself (STATUS_NOT_SUPPORTED).
    virtual NTSTATUS OnWaitWake(PIRP irp);

    // Identity, each a complete string (lists doubly terminated).
    KernelString deviceId_;
    KernelString instanceId_;
    KernelString hardwareIds_;
    KernelString compatibleIds_;
    KernelString description_;
    KernelString location_;

private:
    friend class BusFunctionDeviceBase;

    NTSTATUS Remove(PIRP irp);
    // A paged "CPdo" copy of the whole string as the request's information.
    static NTSTATUS ReturnCopy(PIRP irp, const KernelString& text);

    KMUTEX mutex_;
    BusFunctionDeviceBase* parent_ = nullptr;
    ULONG presence_ = kChildNew;
    ListLink<ChildDeviceBase> link_;
};
