// A device object owner that takes part in Plug and Play: a lock for its PnP and power
// steps, PnP, I/O and power states, and the device's capabilities.
#pragma once

#include "driver/core/device_object_base.h"

// PnP states.
enum : ULONG {
    kPnpNotStarted = 0,
    kPnpAdded = 1,
    kPnpStarted = 2,
    kPnpStopPending = 3,
    kPnpStopped = 4,
    kPnpRemovePending = 5,
    kPnpRemoved = 6,
    kPnpSurpriseRemoved = 7,
};

// I/O states.
enum : ULONG {
    kIoInitial = 0,
    kIoStarted = 1,
    kIoHeld = 2,
    kIoRemoved = 3,
};

class PnpDeviceBase : public DeviceObjectBase {
public:
    // The lock that serialises the object's PnP and power steps.
    virtual void Lock() = 0;
    virtual void Unlock() = 0;

    ULONG PnpState() const { return pnpState_; }
    ULONG IoState() const { return ioState_; }
    bool Connected() const { return connected_ != 0; }
    DEVICE_POWER_STATE DevicePower() const {
        return static_cast<DEVICE_POWER_STATE>(devicePowerState_);
    }
    SYSTEM_POWER_STATE SystemPower() const {
        return static_cast<SYSTEM_POWER_STATE>(systemPowerState_);
    }
    const DEVICE_CAPABILITIES& Capabilities() const { return capabilities_; }

    // A capabilities record as the PnP manager prepares one: size, version 1, address and UI
    // number 0xFFFFFFFF, everything else 0.
    static void InitializeCapabilities(PDEVICE_CAPABILITIES capabilities);

protected:
    PnpDeviceBase();

    // Records the device power state and tells the power manager.
    void RecordDevicePowerState(DEVICE_POWER_STATE state);
    // The pause a removal makes after the last request has left (PASSIVE_LEVEL).
    void SleepRemovalDelay();

    DEVICE_CAPABILITIES capabilities_;
    ULONG pnpState_ = kPnpNotStarted;
    ULONG previousPnpState_ = kPnpNotStarted;
    ULONG ioState_ = kIoInitial;
    ULONG previousIoState_ = kIoInitial;
    BOOLEAN connected_ = TRUE;
    ULONG removalDelayMs_ = 20;
    ULONG devicePowerState_ = PowerDeviceD0;
    ULONG systemPowerState_ = PowerSystemWorking;
};
