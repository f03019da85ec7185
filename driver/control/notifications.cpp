// The driver's own notifications to the connections, and the idle notification that tells
// the server streaming is no longer needed.
#include "driver/control/client_connection.h"
#include "driver/core/kernel_driver.h"

NTSTATUS KernelDriver::PostNotification(ULONG code, const ClientConnection* sender,
                                        const void* payload, ULONG length) {
    ZENTOR_MESSAGE_HEADER header = {};
    header.HeaderSize = ZENTOR_MESSAGE_HEADER_SIZE;
    header.PayloadLength = payload != nullptr ? length : 0;
    header.Type = ZENTOR_MSG_TYPE_NOTIFICATION;
    header.Code = code;
    // The process that made a change does not hear of it.
    PEPROCESS excluded = sender != nullptr ? sender->OwnerProcess() : nullptr;
    if (KeGetCurrentIrql() == PASSIVE_LEVEL)
        return control_.Broadcast(header, payload, excluded); // the caller holds the mutex
    return control_.PostDeferred(header, payload, excluded);
}

void KernelDriver::ArmIdleNotification() {
    // Only a created control device has someone to tell, and it cancels the timer when it
    // shuts down.
    if (!control_.Created())
        return;
    // A firing of the earlier arming whose callback has not taken the mutex yet must not
    // post: the 3000 ms count from now.
    ++idleGeneration_;
    idleTimer_.Arm(idleDelayMs_, control_.DeviceObject(), IdleNotificationExpired,
                   reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(idleGeneration_)));
}

void KernelDriver::WithdrawIdleNotification() {
    ++idleGeneration_;
    idleTimer_.Disarm();
}

VOID KernelDriver::IdleNotificationExpired(PDEVICE_OBJECT, PVOID context, PVOID) {
    KernelDriver* driver = KernelDriver::Get();
    if (driver == nullptr)
        return;
    driver->LockMutex();
    // A callback that waited for the mutex while the timer was withdrawn does nothing.
    if (static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(context)) == driver->idleGeneration_)
        driver->PostNotification(ZENTOR_MSG_STREAMING_RELEASED, nullptr, 0);
    driver->UnlockMutex();
}
