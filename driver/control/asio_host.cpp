#include "driver/control/asio_host.h"

#include "driver/core/status.h"

NTSTATUS AsioHost::EnableChannel(ULONGLONG) {
    return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
}

NTSTATUS AsioHost::DisableChannel(ULONGLONG) {
    return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
}

NTSTATUS AsioHost::AttachBuffer(ULONGLONG) {
    return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
}

NTSTATUS AsioHost::DetachBuffer(ULONGLONG) {
    return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
}

NTSTATUS AsioHost::SetupBufferSwitch() {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

NTSTATUS AsioHost::ReleaseBufferSwitch() {
    return STATUS_SUCCESS;
}

NTSTATUS AsioHost::Start() {
    return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
}
