// The streaming state, the stream error counters and the streaming command.
//
// Reduced: until the streaming state machine exists the command is refused with
// ZENTOR_STATUS_NOT_SUPPORTED (after the check that only the server sends it), the state
// record carries the state, mode and usage counts the driver keeps (no rate, no input
// monitoring), and the error counters are 0 (nothing streams).
#include "driver/control/client_connection.h"
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"

namespace ioctl {

NTSTATUS GetStreamingState(IoctlRequest& request) {
    const UsageCounts& usage = request.driver->Usage();
    ZENTOR_STREAMING_STATE state = {};
    state.State = request.driver->StreamingState();
    state.StreamingMode = request.driver->StreamingMode();
    state.AsioClients = usage.asioClients;
    state.KsStreams = usage.ksStreams;
    state.KsMidiPins = usage.ksMidiPins;
    state.StreamingUsers = usage.streamingUsers;
    state.Subscribers = usage.subscribers;
    RtlCopyMemory(request.buffer, &state, sizeof state);
    return STATUS_SUCCESS;
}

NTSTATUS GetStreamErrorCounters(IoctlRequest& request) {
    RtlZeroMemory(request.buffer, sizeof(ZENTOR_STREAM_ERROR_COUNTERS));
    return STATUS_SUCCESS;
}

NTSTATUS StreamingCommand(IoctlRequest& request) {
    // Streaming is the service's to drive: only the server connection commands it.
    if (!request.connection->IsServer())
        return AsNtStatus(ZENTOR_STATUS_NOT_ALLOWED);
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

} // namespace ioctl
