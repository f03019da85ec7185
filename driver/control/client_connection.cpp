#include "driver/control/client_connection.h"

#include "driver/control/asio_host.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "driver/core/user_values.h"
#include "zentor_message.h"

ClientConnection::ClientConnection(KernelDriver* driver, PFILE_OBJECT file, ULONGLONG id,
                                   PEPROCESS owner)
    : driver_(driver), file_(file), id_(id), owner_(owner),
      queueA_(PagedPool, ZENTOR_MESSAGE_QUEUE_LIMIT),
      queueB_(PagedPool, ZENTOR_MESSAGE_QUEUE_LIMIT) {
    link_.Initialize(this);
    if (owner_ != nullptr)
        ObReferenceObject(owner_);
}

ClientConnection::~ClientConnection() {
    delete asioHost_;
    if (owner_ != nullptr)
        ObDereferenceObject(owner_);
}

NTSTATUS ClientConnection::SetEventHandles(const ZENTOR_EVENT_HANDLES& handles,
                                           bool from32BitProcess) {
    eventA_.Release();
    eventB_.Release();
    const ULONGLONG a = handles.EventA;
    const ULONGLONG b = handles.EventB;
    if (a != 0) {
        const NTSTATUS status = eventA_.Set(HandleFromUser(a, from32BitProcess));
        if (!NT_SUCCESS(status))
            return status;
    }
    if (b != 0) {
        const NTSTATUS status = eventB_.Set(HandleFromUser(b, from32BitProcess));
        if (!NT_SUCCESS(status)) {
            eventA_.Release();
            return status;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS ClientConnection::RegisterRole(ULONG selector) {
    UsageCounts& usage = driver_->Usage();
    switch (selector) {
    case ZENTOR_CLIENT_SERVER:
        if (driver_->Control().FindServer() != nullptr)
            return AsNtStatus(ZENTOR_STATUS_ALREADY_DONE);
        server_ = true;
        return STATUS_SUCCESS;
    case ZENTOR_CLIENT_ASIO:
        if (asioHost_ != nullptr)
            return AsNtStatus(ZENTOR_STATUS_ALREADY_DONE);
        asioHost_ = new (kTagObject) AsioHost(driver_);
        if (asioHost_ == nullptr)
            return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
        ++usage.asioClients;
        driver_->PostNotification(ZENTOR_MSG_STREAMING_REQUIRED, nullptr, 0);
        return STATUS_SUCCESS;
    case ZENTOR_CLIENT_SUBSCRIBER:
        if (subscriber_)
            return STATUS_SUCCESS;
        subscriber_ = true;
        ++usage.subscribers;
        driver_->PostNotification(ZENTOR_MSG_SUBSCRIBER_ADDED, nullptr, 0);
        return STATUS_SUCCESS;
    case ZENTOR_CLIENT_STREAMING_USER:
        if (streamingUser_)
            return STATUS_SUCCESS;
        streamingUser_ = true;
        ++usage.streamingUsers;
        driver_->PostNotification(ZENTOR_MSG_STREAMING_REQUIRED, nullptr, 0);
        return STATUS_SUCCESS;
    case ZENTOR_CLIENT_LEVEL_METERS:
        // A repeated registration of the same connection changes nothing (no reset).
        if (levelMeters_)
            return STATUS_SUCCESS;
        levelMeters_ = true;
        ++usage.levelMeterUsers;
        for (UsbFunctionDevice* device = driver_->NextDevice(nullptr); device != nullptr;
             device = driver_->NextDevice(device))
            device->SwitchLevelMeters(true);
        return STATUS_SUCCESS;
    default:
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    }
}

NTSTATUS ClientConnection::BindDevice(ULONGLONG deviceId) {
    device_ = driver_->FindDevice(deviceId);
    return device_ != nullptr ? STATUS_SUCCESS : AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
}

void ClientConnection::Teardown() {
    UsageCounts& usage = driver_->Usage();
    if (asioHost_ != nullptr) {
        delete asioHost_; // stops switching, frees bindings, page and event
        asioHost_ = nullptr;
        --usage.asioClients;
        driver_->ArmIdleNotification();
    }
    if (server_) {
        driver_->Stop();
        driver_->Unprepare(0);
        driver_->PostNotification(ZENTOR_MSG_STREAMING_CONFIG_CHANGED, nullptr, 0);
        for (UsbFunctionDevice* device = driver_->NextDevice(nullptr); device != nullptr;
             device = driver_->NextDevice(device))
            device->DropServerConfigurations();
        server_ = false;
    }
    if (subscriber_) {
        --usage.subscribers;
        driver_->PostNotification(ZENTOR_MSG_SUBSCRIBER_REMOVED, nullptr, 0);
        subscriber_ = false;
    }
    if (streamingUser_) {
        --usage.streamingUsers;
        driver_->ArmIdleNotification();
        streamingUser_ = false;
    }
    if (levelMeters_) {
        if (--usage.levelMeterUsers == 0)
            for (UsbFunctionDevice* device = driver_->NextDevice(nullptr); device != nullptr;
                 device = driver_->NextDevice(device))
                device->SwitchLevelMeters(false);
        levelMeters_ = false;
    }
    eventA_.Release();
    eventB_.Release();
    queueA_.Clear();
    queueB_.Clear();
    driver_->Pended().CancelFileRequests(file_);
}

NTSTATUS ClientConnection::DeliverToQueueA(const ZENTOR_MESSAGE_HEADER& header, const void* payload,
                                           ULONGLONG routingId) {
    if (!eventA_.Held())
        return STATUS_SUCCESS; // nobody would ever be told: dropped
    const NTSTATUS status = queueA_.Push(header, payload, routingId);
    if (NT_SUCCESS(status))
        eventA_.Signal();
    return status;
}

NTSTATUS ClientConnection::DeliverNotification(const ZENTOR_MESSAGE_HEADER& header,
                                               const void* payload) {
    const NTSTATUS status = queueB_.Push(header, payload, 0);
    if (NT_SUCCESS(status))
        eventB_.Signal();
    return status;
}
