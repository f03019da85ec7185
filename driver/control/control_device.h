// The control device: the one device object outside every device stack through which user
// mode reaches the driver, named after the driver's interface GUID. Its connections, requests
// and relay come with the dispatcher; here it is created, named and shut down.
#pragma once

#include "driver/core/device_object_base.h"
#include "driver/core/symbolic_link.h"

class KernelDriver;
class UsbFunctionDevice;

class ControlDevice : public DeviceObjectBase {
public:
    explicit ControlDevice(KernelDriver* driver);
    ~ControlDevice() override;

    // Makes the device object and its links once (under the driver-wide mutex). 0, or the
    // status of the device object's creation; failing links are ignored.
    NTSTATUS Create();
    // Under the driver-wide mutex, when the device list has become empty: waits up to
    // 1000 ms for the connections to go, removes the links and refuses new opens; deletes
    // the device object only when no connection is left.
    void Shutdown();
    // Forgets the binding of every connection bound to a device that goes.
    void UnbindDevice(UsbFunctionDevice* device);

    bool Created() const { return created_; }
    bool HasConnections() const { return !IsListEmpty(&connections_); }

    // Names are formatted into buffers of this many characters.
    static constexpr ULONG kNameCharacters = 80;

private:
    KernelDriver* driver_;
    bool created_ = false;
    SymbolicLink defaultLink_;
    SymbolicLink customLink_;
    LIST_ENTRY connections_; // ClientConnection objects, in creation order
};
