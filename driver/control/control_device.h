// The control device: the one device object outside every device stack through which user
// mode reaches the driver, named after the driver's interface GUID. Each handle opened on it
// is a ClientConnection; its device-control requests go to the dispatcher; it relays
// messages between the connections and delivers the driver's own notifications, those
// posted at DISPATCH_LEVEL through a work item.
#pragma once

#include "driver/control/message_queue.h"
#include "driver/core/device_object_base.h"
#include "driver/core/symbolic_link.h"
#include "driver/core/work_item.h"

class ClientConnection;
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
    // 1000 ms (with the mutex released) for the connections to go, removes the links and
    // refuses new opens; deletes the device object only when no connection is left. A
    // device that arrives meanwhile ends the shutdown and the control device stays.
    void Shutdown();
    // Forgets the binding of every connection bound to a device that goes.
    void UnbindDevice(UsbFunctionDevice* device);

    bool Created() const { return created_; }
    bool HasConnections() const { return !IsListEmpty(&connections_); }

    // Connections (under the driver-wide mutex).
    ClientConnection* FindServer();
    ClientConnection* FindConnection(ULONGLONG id);
    // The connection after `connection` in creation order (the first for null), or null.
    ClientConnection* NextConnection(ClientConnection* connection);
    // Every ASIO host stops switching and frees its channel bindings.
    void RemoveAsioBindings();

    // One notification to every connection that its code's filter admits, has event B and
    // does not belong to `excluded` (PASSIVE_LEVEL, under the mutex). The first failure of
    // a delivery, or 0.
    NTSTATUS Broadcast(const ZENTOR_MESSAGE_HEADER& header, const void* payload,
                       PEPROCESS excluded);
    // A notification posted above PASSIVE_LEVEL: queued (at most 32 wait; the oldest are
    // dropped) for the work item that broadcasts it under the mutex.
    NTSTATUS PostDeferred(const ZENTOR_MESSAGE_HEADER& header, const void* payload,
                          PEPROCESS excluded);

    // Names are formatted into buffers of this many characters.
    static constexpr ULONG kNameCharacters = 80;

protected:
    NTSTATUS DispatchCreate(PIRP irp) override;
    NTSTATUS DispatchCleanup(PIRP irp) override;
    NTSTATUS DispatchClose(PIRP irp) override;
    NTSTATUS DispatchDeviceControl(PIRP irp) override;

private:
    static WORK_CALLBACK DeliverDeferred;
    // Stops deferred deliveries: frees what waits and withdraws the work item (the caller
    // then waits for a running one with the mutex released).
    void CloseDeferred();
    void OpenDeferred();
    // The mutex released completely while `wait` runs; whether the device list is still
    // empty afterwards.
    template <class Wait>
    bool WaitUnlocked(Wait wait);

    KernelDriver* driver_;
    bool created_ = false;
    SymbolicLink defaultLink_;
    SymbolicLink customLink_;
    LIST_ENTRY connections_; // ClientConnection objects, in creation order
    ULONGLONG lastConnectionId_ = 0;

    KSPIN_LOCK deferredLock_;
    MessageQueue deferred_;     // under deferredLock_
    bool deferredOpen_ = false; // under deferredLock_
    WorkItem deferredWork_;
};
