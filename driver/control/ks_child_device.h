// The child device the driver creates for the KS audio driver to load on. The KS audio driver
// binds through IRP_MN_QUERY_INTERFACE: it hands over its callback object and gets the call
// interface; the driver calls it back until it releases the interface or the child goes.
#pragma once

#include "driver/control/ks_call_interface.h"
#include "driver/core/child_device_base.h"
#include "driver/stream/ks_client.h"

class UsbFunctionDevice;

class KsChildDevice : public ChildDeviceBase {
public:
    explicit KsChildDevice(UsbFunctionDevice* parent);
    ~KsChildDevice() override;

    // The device object (auto-named, initialised, power-pageable) with the parent's
    // capabilities, marked UniqueID and SurpriseRemovalOK.
    NTSTATUS CreateDeviceObject(PDRIVER_OBJECT driver, const DEVICE_CAPABILITIES& capabilities);
    // Identity: "<enumerator>\<hardware id>" as device id and only hardware id, the
    // description, and the device's serial as instance id.
    bool SetIdentity(PCWSTR deviceId, PCWSTR description, PCWSTR instanceId);

    UsbFunctionDevice* Device() const { return device_; }
    // The KS audio driver's callback object (under the driver-wide spin lock).
    KsClient& Client() { return client_; }
    KsCallInterface& CallInterface() { return callInterface_; }

protected:
    // The KS interface query: the callback object in, the call interface out.
    NTSTATUS OnQueryInterface(PIRP irp) override;
    // The KS audio driver is gone: what it left open is closed, its callback forgotten.
    void OnRemoveDevice() override;

private:
    UsbFunctionDevice* device_;
    KsClient client_;
    KsCallInterface callInterface_{this};
};
