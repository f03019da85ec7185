// The streaming state, the stream error counters and the streaming command.
#include "driver/control/client_connection.h"
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"

namespace ioctl {

NTSTATUS GetStreamingState(IoctlRequest& request) {
    ZENTOR_STREAMING_STATE state;
    request.driver->GetStreamingState(&state);
    RtlCopyMemory(request.buffer, &state, sizeof state);
    return STATUS_SUCCESS;
}

NTSTATUS GetStreamErrorCounters(IoctlRequest& request) {
    ZENTOR_STREAM_ERROR_COUNTERS counters;
    request.driver->GetStreamErrorCounters(&counters);
    RtlCopyMemory(request.buffer, &counters, sizeof counters);
    return STATUS_SUCCESS;
}

NTSTATUS StreamingCommand(IoctlRequest& request) {
    // Streaming is the service's to drive: only the server connection commands it.
    if (!request.connection->IsServer())
        return AsNtStatus(ZENTOR_STATUS_NOT_ALLOWED);
    ZENTOR_STREAMING_COMMAND command;
    RtlCopyMemory(&command, request.buffer, sizeof command);
    return request.driver->StreamingCommand(command, request.irp);
}

} // namespace ioctl
