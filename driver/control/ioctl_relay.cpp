// Connections and the message relay: events, roles, message writes and reads.
#include "driver/control/client_connection.h"
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"

namespace ioctl {

NTSTATUS WriteMessage(IoctlRequest& request) {
    ZENTOR_MESSAGE_HEADER header;
    RtlCopyMemory(&header, request.buffer, sizeof header);
    if (header.HeaderSize != ZENTOR_MESSAGE_HEADER_SIZE)
        return AsNtStatus(ZENTOR_STATUS_INVALID_HD_SIZE);
    // No client can read a longer message; queued, it would block its readers' queues.
    if (header.PayloadLength > ZENTOR_MESSAGE_MAX_PAYLOAD)
        return AsNtStatus(ZENTOR_STATUS_INVALID_LENGTH);
    if (request.inputLength - ZENTOR_MESSAGE_HEADER_SIZE < header.PayloadLength)
        return AsNtStatus(ZENTOR_STATUS_INVALID_MSG_SIZE);
    const UCHAR* payload =
        header.PayloadLength != 0 ? request.buffer + ZENTOR_MESSAGE_HEADER_SIZE : nullptr;
    ClientConnection* writer = request.connection;
    ControlDevice& control = request.driver->Control();
    switch (header.Type) {
    case ZENTOR_MSG_TYPE_REQUEST: {
        ClientConnection* server = control.FindServer();
        if (server == nullptr)
            return AsNtStatus(ZENTOR_STATUS_NO_SERVER);
        return server->DeliverToQueueA(header, payload, writer->Id());
    }
    case ZENTOR_MSG_TYPE_REPLY: {
        // Only the server answers requests.
        if (!writer->IsServer())
            return AsNtStatus(ZENTOR_STATUS_NOT_ALLOWED);
        ClientConnection* requester = control.FindConnection(header.RoutingId);
        if (requester == nullptr)
            return AsNtStatus(ZENTOR_STATUS_INITIATOR_NOT_FOUND);
        return requester->DeliverToQueueA(header, payload, 0);
    }
    case ZENTOR_MSG_TYPE_NOTIFICATION:
        return control.Broadcast(header, payload, writer->OwnerProcess());
    default:
        return AsNtStatus(ZENTOR_STATUS_INVALID_TYPE);
    }
}

namespace {

NTSTATUS Read(IoctlRequest& request, MessageQueue& queue) {
    ULONG size = 0;
    const NTSTATUS status = queue.Pop(request.buffer, request.outputLength, &size);
    request.information = size;
    return status;
}

} // namespace

NTSTATUS ReadMessage(IoctlRequest& request) {
    return Read(request, request.connection->QueueA());
}

NTSTATUS ReadNotification(IoctlRequest& request) {
    return Read(request, request.connection->QueueB());
}

NTSTATUS SetEventHandles(IoctlRequest& request) {
    ZENTOR_EVENT_HANDLES handles;
    RtlCopyMemory(&handles, request.buffer, sizeof handles);
    return request.connection->SetEventHandles(handles, IoIs32bitProcess(request.irp) != FALSE);
}

NTSTATUS RegisterClient(IoctlRequest& request) {
    ULONG selector;
    RtlCopyMemory(&selector, request.buffer, sizeof selector);
    return request.connection->RegisterRole(selector);
}

} // namespace ioctl
