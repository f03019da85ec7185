// The relay's deliveries: notifications to the connections a code's filter admits, and the
// queue of notifications posted above PASSIVE_LEVEL with its work item.
#include "driver/control/client_connection.h"
#include "driver/control/control_device.h"
#include "driver/core/kernel_driver.h"

namespace {

// Which connections a notification code reaches.
bool Admits(ULONG code, const ClientConnection& connection) {
    switch (code) {
    case ZENTOR_MSG_STREAMING_STATE_CHANGED:
    case ZENTOR_MSG_SAMPLE_RATE_CHANGED:
        return !connection.IsServer();
    case ZENTOR_MSG_STREAMING_REQUIRED:
    case ZENTOR_MSG_STREAMING_RELEASED:
    case ZENTOR_MSG_DEVICE_REMOVED:
    case ZENTOR_MSG_DEVICE_STARTED:
    case ZENTOR_MSG_INPUT_MONITORING_ON:
    case ZENTOR_MSG_INPUT_MONITORING_OFF:
    case ZENTOR_MSG_SUBSCRIBER_ADDED:
    case ZENTOR_MSG_SUBSCRIBER_REMOVED:
    case ZENTOR_MSG_SOUND_DEVICE_VOLUME_CHANGED:
        return connection.IsServer();
    case ZENTOR_MSG_STREAMING_CONFIG_CHANGED:
        return connection.Asio() != nullptr;
    case ZENTOR_MSG_DEVICE_LIST_CHANGED:
    case ZENTOR_MSG_SPDIF_IN_CHANGED:
    case ZENTOR_MSG_SPDIF_OUT_CHANGED:
        return connection.IsSubscriber();
    default:
        return true;
    }
}

} // namespace

NTSTATUS ControlDevice::Broadcast(const ZENTOR_MESSAGE_HEADER& header, const void* payload,
                                  PEPROCESS excluded) {
    NTSTATUS result = STATUS_SUCCESS;
    for (ClientConnection* c = NextConnection(nullptr); c != nullptr; c = NextConnection(c)) {
        if (excluded != nullptr && c->OwnerProcess() == excluded)
            continue;
        if (!Admits(header.Code, *c) || !c->HasEventB())
            continue;
        const NTSTATUS status = c->DeliverNotification(header, payload);
        if (!NT_SUCCESS(status) && NT_SUCCESS(result))
            result = status;
    }
    return result;
}

NTSTATUS ControlDevice::PostDeferred(const ZENTOR_MESSAGE_HEADER& header, const void* payload,
                                     PEPROCESS excluded) {
    KIRQL irql;
    KeAcquireSpinLock(&deferredLock_, &irql);
    NTSTATUS status = STATUS_SUCCESS; // no control device: nobody to tell
    if (deferredOpen_) {
        status = deferred_.Push(header, payload, 0, excluded);
        if (NT_SUCCESS(status))
            deferredWork_.Queue(deviceObject_, DeliverDeferred, this, nullptr);
    }
    KeReleaseSpinLock(&deferredLock_, irql);
    return status;
}

VOID ControlDevice::DeliverDeferred(PDEVICE_OBJECT, PVOID context, PVOID) {
    auto* self = static_cast<ControlDevice*>(context);
    self->driver_->LockMutex();
    for (;;) {
        KIRQL irql;
        KeAcquireSpinLock(&self->deferredLock_, &irql);
        MessageQueue::Entry* entry = self->deferred_.Take();
        KeReleaseSpinLock(&self->deferredLock_, irql);
        if (entry == nullptr)
            break;
        self->Broadcast(entry->header,
                        entry->header.PayloadLength != 0 ? entry->Payload() : nullptr,
                        entry->excluded);
        MessageQueue::Free(entry);
    }
    self->driver_->UnlockMutex();
}

void ControlDevice::CloseDeferred() {
    KIRQL irql;
    KeAcquireSpinLock(&deferredLock_, &irql);
    deferredOpen_ = false;
    deferred_.Clear();
    deferredWork_.Withdraw();
    KeReleaseSpinLock(&deferredLock_, irql);
}

void ControlDevice::OpenDeferred() {
    KIRQL irql;
    KeAcquireSpinLock(&deferredLock_, &irql);
    deferredOpen_ = true;
    KeReleaseSpinLock(&deferredLock_, irql);
}
