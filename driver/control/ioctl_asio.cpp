// The ASIO codes: four queries any connection may make, and the host operations of a
// connection registered as ASIO client.
//
// Reduced: until the channel-set manager offers ASIO channels the id lists are empty and
// every id unknown; the rate and latency queries, which need the rate settings, answer
// ZENTOR_STATUS_NOT_SUPPORTED. The host operations are the AsioHost's.
#include "driver/control/asio_host.h"
#include "driver/control/client_connection.h"
#include "driver/control/ioctl_handlers.h"
#include "driver/core/status.h"

namespace ioctl {

namespace {

constexpr ULONG kChannelIdListsBytes = 1544;

ULONGLONG ChannelId(const IoctlRequest& request) {
    ULONGLONG id;
    RtlCopyMemory(&id, request.buffer, sizeof id);
    return id;
}

} // namespace

NTSTATUS AsioGetRateInfo(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

NTSTATUS AsioGetChannelIds(IoctlRequest& request) {
    RtlZeroMemory(request.buffer, kChannelIdListsBytes);
    return STATUS_SUCCESS;
}

NTSTATUS AsioGetChannelInfo(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
}

NTSTATUS AsioGetLatencies(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

NTSTATUS AsioEnableChannel(IoctlRequest& request) {
    return request.connection->Asio()->EnableChannel(ChannelId(request));
}

NTSTATUS AsioDisableChannel(IoctlRequest& request) {
    return request.connection->Asio()->DisableChannel(ChannelId(request));
}

NTSTATUS AsioSetupBufferSwitch(IoctlRequest& request) {
    return request.connection->Asio()->SetupBufferSwitch();
}

NTSTATUS AsioReleaseBufferSwitch(IoctlRequest& request) {
    return request.connection->Asio()->ReleaseBufferSwitch();
}

NTSTATUS AsioAttachBuffer(IoctlRequest& request) {
    return request.connection->Asio()->AttachBuffer(ChannelId(request));
}

NTSTATUS AsioDetachBuffer(IoctlRequest& request) {
    return request.connection->Asio()->DetachBuffer(ChannelId(request));
}

NTSTATUS AsioStart(IoctlRequest& request) {
    return request.connection->Asio()->Start();
}

NTSTATUS AsioStop(IoctlRequest& request) {
    request.connection->Asio()->Stop();
    return STATUS_SUCCESS;
}

} // namespace ioctl
