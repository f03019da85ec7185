// The owner of a device object: requests arriving at the device object become virtual calls
// on the object that owns it, reached through the device extension.
#pragma once

#include "driver/core/kernel_object.h"

class DeviceObjectBase;

// The extension of every device object of the driver.
struct DeviceExtension {
    ULONG Tag; // "KnDO"
    DeviceObjectBase* Owner;
    ULONGLONG Reserved;
    IO_REMOVE_LOCK RemoveLock; // "KnRL", no lock-time limit, no high-water mark
};

class DeviceObjectBase : public KernelObject {
public:
    // Deletes the device object.
    ~DeviceObjectBase() override;

    // One per major function, in this order. PnP and power release the remove lock
    // themselves; the others are released by the request stub when they return.
    virtual NTSTATUS DispatchPnp(PIRP irp);           // complete: STATUS_NOT_SUPPORTED
    virtual NTSTATUS DispatchPower(PIRP irp);         // complete: STATUS_NOT_SUPPORTED
    virtual NTSTATUS DispatchSystemControl(PIRP irp); // complete: STATUS_NOT_SUPPORTED
    virtual NTSTATUS DispatchCreate(PIRP irp);        // the rest forward to DispatchUnhandled
    virtual NTSTATUS DispatchCleanup(PIRP irp);
    virtual NTSTATUS DispatchClose(PIRP irp);
    virtual NTSTATUS DispatchRead(PIRP irp);
    virtual NTSTATUS DispatchWrite(PIRP irp);
    virtual NTSTATUS DispatchFlush(PIRP irp);
    virtual NTSTATUS DispatchDeviceControl(PIRP irp);
    virtual NTSTATUS DispatchInternalDeviceControl(PIRP irp);
    virtual NTSTATUS DispatchUnhandled(PIRP irp); // STATUS_NOT_SUPPORTED, information 0

    // Creates the device object (type FILE_DEVICE_UNKNOWN, not exclusive) with the driver's
    // extension, named or unnamed; the system's status.
    NTSTATUS CreateDeviceObject(PDRIVER_OBJECT driver, PCWSTR name, ULONG characteristics);
    // Clears the extension's owner, forgets the device object and deletes it.
    void DeleteDeviceObject();

    PDEVICE_OBJECT DeviceObject() const { return deviceObject_; }

    // The stub registered for every major function the driver serves.
    static DRIVER_DISPATCH DispatchRequest;
    // Registers the stub for create, cleanup, close, read, write, flush, device control,
    // internal device control and system control, and with `pnp` for power and PnP as well.
    static void RegisterDispatch(PDRIVER_OBJECT driver, bool pnp);
    // The object that owns a device object of the driver, or null.
    static DeviceObjectBase* OwnerOf(PDEVICE_OBJECT deviceObject);

protected:
    DeviceObjectBase() = default;

    static NTSTATUS CompleteRequest(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
    // Completes a request whose remove-lock hold this object keeps, and releases it.
    NTSTATUS CompleteAndRelease(PIRP irp, NTSTATUS status, ULONG_PTR information = 0);
    void ReleaseRemoveLock(PIRP irp);
    PIO_REMOVE_LOCK RemoveLock() const;

    PDEVICE_OBJECT deviceObject_ = nullptr;
};
