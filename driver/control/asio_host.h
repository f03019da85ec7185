// The ASIO side of a connection registered as ASIO client: its channel bindings, the shared
// page and event of its buffer switch, and its running state.
//
// Reduced: until the channel-set manager offers ASIO channels and the stream clock runs
// buffer switches, a host has no channel to bind and no switch to run; each operation gives
// the answer its part defines for that case.
#pragma once

#include "driver/core/kernel_object.h"

class AsioHost : public KernelObject {
public:
    AsioHost() = default;

    // No ASIO channel exists with any id: ZENTOR_STATUS_OBJECT_NOT_FOUND.
    NTSTATUS EnableChannel(ULONGLONG channelId);
    // No binding exists: ZENTOR_STATUS_OBJECT_NOT_FOUND.
    NTSTATUS DisableChannel(ULONGLONG channelId);
    NTSTATUS AttachBuffer(ULONGLONG channelId);
    NTSTATUS DetachBuffer(ULONGLONG channelId);
    // The shared page and event cannot be taken yet: ZENTOR_STATUS_NOT_SUPPORTED.
    NTSTATUS SetupBufferSwitch();
    // Nothing is held: 0.
    NTSTATUS ReleaseBufferSwitch();
    // Without page and event: ZENTOR_STATUS_NOT_POSSIBLE.
    NTSTATUS Start();
    // Not running: nothing to stop.
    void Stop() {}
    // Teardown of the connection: stops switching and releases bindings, page and event.
    void Release() {}
};
