// The child device the driver creates for the KS audio driver to load on.
//
// Reduced: the child has its identity and takes part in PnP and power; the call interface it
// serves through IRP_MN_QUERY_INTERFACE comes with the KS child's own part.
#pragma once

#include "driver/core/child_device_base.h"

class UsbFunctionDevice;

class KsChildDevice : public ChildDeviceBase {
public:
    explicit KsChildDevice(UsbFunctionDevice* parent);

    // The device object (auto-named, initialised, power-pageable) with the parent's
    // capabilities, marked UniqueID and SurpriseRemovalOK.
    NTSTATUS CreateDeviceObject(PDRIVER_OBJECT driver, const DEVICE_CAPABILITIES& capabilities);
    // Identity: "<enumerator>\<hardware id>" as device id and only hardware id, the
    // description, and the device's serial as instance id.
    bool SetIdentity(PCWSTR deviceId, PCWSTR description, PCWSTR instanceId);
};
