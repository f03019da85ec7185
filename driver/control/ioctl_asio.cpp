// The ASIO codes: four queries any connection may make, and the host operations of a
// connection registered as ASIO client.
//
// Reduced: the rate and latency queries, which need the ASIO bindings, answer
// ZENTOR_STATUS_NOT_SUPPORTED. The host operations are the AsioHost's.
#include "driver/control/asio_host.h"
#include "driver/control/client_connection.h"
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "zentor_channel_records.h"

namespace ioctl {

namespace {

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
    // Both lists, inputs first.
    auto* lists = request.As<ZENTOR_CHANNEL_ID_LIST>();
    request.driver->GetChannelIdList(true, &lists[0]);
    request.driver->GetChannelIdList(false, &lists[1]);
    return STATUS_SUCCESS;
}

NTSTATUS AsioGetChannelInfo(IoctlRequest& request) {
    return GetChannelInfo(request);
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
