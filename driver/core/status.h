// The system's own result codes as the NTSTATUS values the driver returns and completes
// requests with.
#pragma once

#include "platform/kernel/wdm.h"
#include "zentor_status.h"

constexpr NTSTATUS AsNtStatus(ULONG zentorStatus) {
    return static_cast<NTSTATUS>(zentorStatus);
}
