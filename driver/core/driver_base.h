// The base of the driver-wide object: the entry, AddDevice and unload routines reach it
// through one global pointer.
#pragma once

#include "driver/core/pool.h"

class DriverBase : public PoolAllocated {
public:
    DriverBase() = default;
    virtual ~DriverBase() = default;
    DriverBase(const DriverBase&) = delete;
    DriverBase& operator=(const DriverBase&) = delete;

    virtual NTSTATUS Init(PCUNICODE_STRING registryPath) { return STATUS_SUCCESS; }
    // Called at the end of the entry routine.
    virtual void AfterEntry(PCUNICODE_STRING registryPath) {}
    // Called by unload before the object is destroyed.
    virtual void BeforeUnload(PDRIVER_OBJECT driver) {}
    virtual NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
        return STATUS_UNSUCCESSFUL;
    }

    PDRIVER_OBJECT DriverObject() const { return driverObject_; }
    void SetDriverObject(PDRIVER_OBJECT driver) { driverObject_ = driver; }
    // Always false in this system: PnP, power and AddDevice routines are registered.
    bool NoPnp() const { return noPnp_ != 0; }

protected:
    PDRIVER_OBJECT driverObject_ = nullptr;
    UCHAR noPnp_ = 0;
};
