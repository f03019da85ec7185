// One open handle of the control device: the driver's identity of a client, with its owning
// process, roles, bound device, two message queues and the two events it signals to user
// mode. Reached from the handle's file object; changed only under the driver-wide mutex.
#pragma once

#include "driver/control/message_queue.h"
#include "driver/core/event_reference.h"
#include "driver/core/kernel_object.h"
#include "driver/core/list_link.h"
#include "zentor_records.h"

class AsioHost;
class ControlDevice;
class KernelDriver;
class UsbFunctionDevice;

class ClientConnection : public KernelObject {
public:
    // `owner` is referenced for the connection's life.
    ClientConnection(KernelDriver* driver, PFILE_OBJECT file, ULONGLONG id, PEPROCESS owner);
    ~ClientConnection() override;

    // ZENTOR_IOCTL_SET_EVENT_HANDLES: replaces both events (a zero handle leaves none);
    // the status of a bad handle, with no event held then.
    NTSTATUS SetEventHandles(const ZENTOR_EVENT_HANDLES& handles, bool from32BitProcess);
    // ZENTOR_IOCTL_REGISTER_CLIENT with a role selector.
    NTSTATUS RegisterRole(ULONG selector);
    // ZENTOR_IOCTL_OPEN_DEVICE: binds to a listed device, else ZENTOR_STATUS_OBJECT_NOT_FOUND
    // and no binding.
    NTSTATUS BindDevice(ULONGLONG deviceId);
    void Unbind() { device_ = nullptr; }
    // Undoes every role and releases everything but the object itself; may run twice.
    void Teardown();

    // Queue A (requests for the server, replies for a client): a connection without event A
    // drops the message (success); a stored one signals event A.
    NTSTATUS DeliverToQueueA(const ZENTOR_MESSAGE_HEADER& header, const void* payload,
                             ULONGLONG routingId);
    // Queue B (notifications); the caller skips connections without event B.
    NTSTATUS DeliverNotification(const ZENTOR_MESSAGE_HEADER& header, const void* payload);
    MessageQueue& QueueA() { return queueA_; }
    MessageQueue& QueueB() { return queueB_; }

    ULONGLONG Id() const { return id_; }
    PFILE_OBJECT FileObject() const { return file_; }
    PEPROCESS OwnerProcess() const { return owner_; }
    bool IsServer() const { return server_; }
    bool IsSubscriber() const { return subscriber_; }
    bool IsStreamingUser() const { return streamingUser_; }
    bool IsLevelMeterUser() const { return levelMeters_; }
    AsioHost* Asio() const { return asioHost_; }
    bool HasEventA() const { return eventA_.Held(); }
    bool HasEventB() const { return eventB_.Held(); }
    UsbFunctionDevice* BoundDevice() const { return device_; }

    // The link in the control device's connection list.
    ListLink<ClientConnection> link_;

private:
    KernelDriver* driver_;
    PFILE_OBJECT file_;
    ULONGLONG id_;
    PEPROCESS owner_;
    AsioHost* asioHost_ = nullptr;
    bool server_ = false;
    bool subscriber_ = false;
    bool streamingUser_ = false;
    bool levelMeters_ = false;
    UsbFunctionDevice* device_ = nullptr;
    MessageQueue queueA_;
    MessageQueue queueB_;
    EventReference eventA_;
    EventReference eventB_;
};
