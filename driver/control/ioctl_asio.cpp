// The ASIO codes: four queries any connection may make (rates with the ASIO buffer size,
// channel ids and information, latencies), and the host operations of a connection
// registered as ASIO client. Addresses and handles in the records are taken as the caller's
// process gives them (a 32-bit process fills only the low half).
#include "driver/control/asio_host.h"
#include "driver/control/client_connection.h"
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/user_values.h"
#include "zentor_asio_records.h"
#include "zentor_channel_records.h"

namespace ioctl {

namespace {

ULONGLONG ChannelId(const IoctlRequest& request) {
    ULONGLONG id;
    RtlCopyMemory(&id, request.buffer, sizeof id);
    return id;
}

template <class Record>
Record Input(const IoctlRequest& request) {
    Record record;
    RtlCopyMemory(&record, request.buffer, sizeof record);
    return record;
}

bool From32Bit(const IoctlRequest& request) {
    return IoIs32bitProcess(request.irp) != FALSE;
}

constexpr ULONGLONG kMicrosecondsPerPacket = 125;
constexpr ULONGLONG kInputLatencyMicroseconds = 250;

} // namespace

NTSTATUS AsioGetRateInfo(IoctlRequest& request) {
    ZENTOR_ASIO_RATE_INFO info{};
    request.driver->GetSampleRates(&info.Rates);
    info.BufferFrames =
        static_cast<ULONG>(request.driver->FramesFor(request.driver->AsioPeriodMicroseconds()));
    RtlCopyMemory(request.buffer, &info, sizeof info);
    return STATUS_SUCCESS;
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

NTSTATUS AsioGetLatencies(IoctlRequest& request) {
    // Output: every OUT transfer in flight but the one being filled, and one packet more.
    KernelDriver& driver = *request.driver;
    const ULONGLONG waiting =
        driver.OutTransfersInFlight() > 0 ? driver.OutTransfersInFlight() - 1 : 0;
    ZENTOR_ASIO_LATENCIES latencies{};
    latencies.InputFrames = static_cast<ULONG>(driver.FramesFor(kInputLatencyMicroseconds));
    latencies.OutputFrames = static_cast<ULONG>(
        driver.FramesFor(waiting * driver.PacketsPerOutTransfer() * kMicrosecondsPerPacket +
                         kMicrosecondsPerPacket));
    RtlCopyMemory(request.buffer, &latencies, sizeof latencies);
    return STATUS_SUCCESS;
}

NTSTATUS AsioEnableChannel(IoctlRequest& request) {
    return request.connection->Asio()->EnableChannel(ChannelId(request));
}

NTSTATUS AsioDisableChannel(IoctlRequest& request) {
    return request.connection->Asio()->DisableChannel(ChannelId(request));
}

NTSTATUS AsioSetupBufferSwitch(IoctlRequest& request) {
    const auto setup = Input<ZENTOR_ASIO_BUFFER_SWITCH_SETUP>(request);
    const bool from32Bit = From32Bit(request);
    return request.connection->Asio()->SetupBufferSwitch(
        AddressFromUser(setup.PageAddress, from32Bit), HandleFromUser(setup.EventHandle, from32Bit),
        setup.BufferFrames);
}

NTSTATUS AsioReleaseBufferSwitch(IoctlRequest& request) {
    return request.connection->Asio()->ReleaseBufferSwitch();
}

NTSTATUS AsioAttachBuffer(IoctlRequest& request) {
    const auto attach = Input<ZENTOR_ASIO_BUFFER_ATTACH>(request);
    return request.connection->Asio()->AttachBuffer(
        attach.ChannelId, AddressFromUser(attach.BufferAddress, From32Bit(request)),
        attach.HalfBytes, attach.SampleSize);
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
