#include <algorithm>
#include <array>

#include "platform/win32/errhandlingapi.h"
#include "platform/win32/winerror.h"

namespace {

thread_local DWORD tLastError = ERROR_SUCCESS;

struct StatusMapping {
    ULONG status;
    ULONG error;
};

// The system's NTSTATUS values that reach user mode, with the Win32 errors Windows reports
// for them; sorted by status for the binary search.
constexpr auto kStatusTable = std::to_array<StatusMapping>({
    {0x80000002u, ERROR_NOACCESS},               // STATUS_DATATYPE_MISALIGNMENT
    {0x80000005u, ERROR_MORE_DATA},              // STATUS_BUFFER_OVERFLOW
    {0x80000006u, ERROR_NO_MORE_FILES},          // STATUS_NO_MORE_FILES
    {0x80000011u, ERROR_BUSY},                   // STATUS_DEVICE_BUSY
    {0x8000001Au, ERROR_NO_MORE_ITEMS},          // STATUS_NO_MORE_ENTRIES
    {0xC0000001u, ERROR_GEN_FAILURE},            // STATUS_UNSUCCESSFUL
    {0xC0000002u, ERROR_INVALID_FUNCTION},       // STATUS_NOT_IMPLEMENTED
    {0xC0000003u, ERROR_INVALID_PARAMETER},      // STATUS_INVALID_INFO_CLASS
    {0xC0000004u, ERROR_BAD_LENGTH},             // STATUS_INFO_LENGTH_MISMATCH
    {0xC0000005u, ERROR_NOACCESS},               // STATUS_ACCESS_VIOLATION
    {0xC0000008u, ERROR_INVALID_HANDLE},         // STATUS_INVALID_HANDLE
    {0xC000000Du, ERROR_INVALID_PARAMETER},      // STATUS_INVALID_PARAMETER
    {0xC000000Eu, ERROR_FILE_NOT_FOUND},         // STATUS_NO_SUCH_DEVICE
    {0xC000000Fu, ERROR_FILE_NOT_FOUND},         // STATUS_NO_SUCH_FILE
    {0xC0000010u, ERROR_INVALID_FUNCTION},       // STATUS_INVALID_DEVICE_REQUEST
    {0xC0000011u, ERROR_HANDLE_EOF},             // STATUS_END_OF_FILE
    {0xC0000016u, ERROR_MORE_DATA},              // STATUS_MORE_PROCESSING_REQUIRED
    {0xC0000017u, ERROR_NOT_ENOUGH_MEMORY},      // STATUS_NO_MEMORY
    {0xC0000018u, ERROR_INVALID_ADDRESS},        // STATUS_CONFLICTING_ADDRESSES
    {0xC0000019u, ERROR_INVALID_ADDRESS},        // STATUS_NOT_MAPPED_VIEW
    {0xC000001Fu, ERROR_ACCESS_DENIED},          // STATUS_INVALID_VIEW_SIZE
    {0xC0000022u, ERROR_ACCESS_DENIED},          // STATUS_ACCESS_DENIED
    {0xC0000023u, ERROR_INSUFFICIENT_BUFFER},    // STATUS_BUFFER_TOO_SMALL
    {0xC0000024u, ERROR_INVALID_HANDLE},         // STATUS_OBJECT_TYPE_MISMATCH
    {0xC0000033u, ERROR_INVALID_NAME},           // STATUS_OBJECT_NAME_INVALID
    {0xC0000034u, ERROR_FILE_NOT_FOUND},         // STATUS_OBJECT_NAME_NOT_FOUND
    {0xC0000035u, ERROR_ALREADY_EXISTS},         // STATUS_OBJECT_NAME_COLLISION
    {0xC000003Au, ERROR_PATH_NOT_FOUND},         // STATUS_OBJECT_PATH_NOT_FOUND
    {0xC000003Bu, ERROR_BAD_PATHNAME},           // STATUS_OBJECT_PATH_SYNTAX_BAD
    {0xC000003Eu, ERROR_CRC},                    // STATUS_DATA_ERROR
    {0xC0000043u, ERROR_SHARING_VIOLATION},      // STATUS_SHARING_VIOLATION
    {0xC0000045u, ERROR_INVALID_PARAMETER},      // STATUS_INVALID_PAGE_PROTECTION
    {0xC0000046u, ERROR_NOT_OWNER},              // STATUS_MUTANT_NOT_OWNED
    {0xC0000047u, ERROR_TOO_MANY_POSTS},         // STATUS_SEMAPHORE_LIMIT_EXCEEDED
    {0xC000004Bu, ERROR_ACCESS_DENIED},          // STATUS_THREAD_IS_TERMINATING
    {0xC000004Eu, ERROR_ACCESS_DENIED},          // STATUS_SECTION_PROTECTION
    {0xC0000056u, ERROR_ACCESS_DENIED},          // STATUS_DELETE_PENDING
    {0xC0000059u, ERROR_REVISION_MISMATCH},      // STATUS_REVISION_MISMATCH
    {0xC000007Bu, ERROR_BAD_EXE_FORMAT},         // STATUS_INVALID_IMAGE_FORMAT
    {0xC000007Fu, ERROR_DISK_FULL},              // STATUS_DISK_FULL
    {0xC0000095u, ERROR_ARITHMETIC_OVERFLOW},    // STATUS_INTEGER_OVERFLOW
    {0xC000009Au, ERROR_NO_SYSTEM_RESOURCES},    // STATUS_INSUFFICIENT_RESOURCES
    {0xC000009Cu, ERROR_CRC},                    // STATUS_DEVICE_DATA_ERROR
    {0xC000009Du, ERROR_NOT_READY},              // STATUS_DEVICE_NOT_CONNECTED
    {0xC00000A0u, ERROR_INVALID_ADDRESS},        // STATUS_MEMORY_NOT_ALLOCATED
    {0xC00000A3u, ERROR_NOT_READY},              // STATUS_DEVICE_NOT_READY
    {0xC00000B5u, ERROR_SEM_TIMEOUT},            // STATUS_IO_TIMEOUT
    {0xC00000BBu, ERROR_NOT_SUPPORTED},          // STATUS_NOT_SUPPORTED
    {0xC00000C0u, ERROR_DEV_NOT_EXIST},          // STATUS_DEVICE_DOES_NOT_EXIST
    {0xC00000E7u, ERROR_BAD_DESCRIPTOR_FORMAT},  // STATUS_BAD_DESCRIPTOR_FORMAT
    {0xC00000E8u, ERROR_INVALID_USER_BUFFER},    // STATUS_INVALID_USER_BUFFER
    {0xC0000103u, ERROR_DIRECTORY},              // STATUS_NOT_A_DIRECTORY
    {0xC0000106u, ERROR_FILENAME_EXCED_RANGE},   // STATUS_NAME_TOO_LONG
    {0xC000010Au, ERROR_ACCESS_DENIED},          // STATUS_PROCESS_IS_TERMINATING
    {0xC0000120u, ERROR_OPERATION_ABORTED},      // STATUS_CANCELLED
    {0xC0000121u, ERROR_ACCESS_DENIED},          // STATUS_CANNOT_DELETE
    {0xC0000173u, ERROR_INVALID_BLOCK_LENGTH},   // STATUS_INVALID_BLOCK_LENGTH
    {0xC000017Cu, ERROR_KEY_DELETED},            // STATUS_KEY_DELETED
    {0xC0000181u, ERROR_CHILD_MUST_BE_VOLATILE}, // STATUS_CHILD_MUST_BE_VOLATILE
    {0xC0000183u, ERROR_IO_DEVICE},              // STATUS_DRIVER_INTERNAL_ERROR
    {0xC0000184u, ERROR_BAD_COMMAND},            // STATUS_INVALID_DEVICE_STATE
    {0xC0000185u, ERROR_IO_DEVICE},              // STATUS_IO_DEVICE_ERROR
    {0xC0000206u, ERROR_INVALID_USER_BUFFER},    // STATUS_INVALID_BUFFER_SIZE
    {0xC0000220u, ERROR_MAPPED_ALIGNMENT},       // STATUS_MAPPED_ALIGNMENT
    {0xC0000225u, ERROR_NOT_FOUND},              // STATUS_NOT_FOUND
    {0xC0000240u, ERROR_REQUEST_ABORTED},        // STATUS_REQUEST_ABORTED
    {0xC00002B6u, ERROR_DEVICE_REMOVED},         // STATUS_DEVICE_REMOVED
    {0xC00002D3u, ERROR_NOT_READY},              // STATUS_POWER_STATE_INVALID
});

constexpr bool Sorted() {
    for (std::size_t i = 1; i < kStatusTable.size(); ++i)
        if (kStatusTable[i - 1].status >= kStatusTable[i].status)
            return false;
    return true;
}
static_assert(Sorted(), "the table is searched by halving");

} // namespace

DWORD GetLastError() {
    return tLastError;
}

void SetLastError(DWORD dwErrCode) {
    tLastError = dwErrCode;
}

ULONG RtlNtStatusToDosError(NTSTATUS Status) {
    const ULONG status = static_cast<ULONG>(Status);
    if (status == 0)
        return ERROR_SUCCESS;
    if (Status == STATUS_PENDING)
        return ERROR_IO_PENDING;
    if (status & 0x20000000u)
        return status; // a customer code: the driver's own, passed on unchanged
    if ((status & 0x0FFF0000u) == 0x00070000u && (status >> 30) >= 2)
        return status & 0xFFFFu; // FACILITY_NTWIN32 carries a Win32 code
    const auto it = std::lower_bound(
        kStatusTable.begin(), kStatusTable.end(), status,
        [](const StatusMapping& entry, ULONG value) { return entry.status < value; });
    return it != kStatusTable.end() && it->status == status ? it->error : ERROR_MR_MID_NOT_FOUND;
}

namespace platform::win32 {
DWORD SetLastNtStatus(NTSTATUS status) {
    const DWORD error = RtlNtStatusToDosError(status);
    SetLastError(error);
    return error;
}
} // namespace platform::win32
