#include "driver/core/log_event.h"

#include "driver/core/kernel_string.h"

namespace {

constexpr ULONG kMaxTextBytes = 198; // 99 characters
constexpr USHORT kStringOffset = 40; // the insertion string follows the packet's fixed part

} // namespace

void LogEvent(PVOID ioObject, LogSeverity severity, PCWSTR text, NTSTATUS finalStatus,
              ULONG uniqueValue) {
    if (ioObject == nullptr || severity > LogError)
        return;
    ULONG length = static_cast<ULONG>(StringLength(text, kMaxTextBytes) * sizeof(WCHAR));
    if (length > kMaxTextBytes)
        length = kMaxTextBytes;
    auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(
        IoAllocateErrorLogEntry(ioObject, static_cast<UCHAR>(length + kStringOffset + 2)));
    if (entry == nullptr)
        return;
    RtlZeroMemory(entry, length + kStringOffset + 2);
    entry->NumberOfStrings = 1;
    entry->StringOffset = kStringOffset;
    entry->ErrorCode = kLogMessageIds[severity];
    entry->FinalStatus = finalStatus;
    entry->UniqueErrorValue = uniqueValue;
    if (length != 0)
        RtlCopyMemory(reinterpret_cast<PUCHAR>(entry) + kStringOffset, text, length);
    IoWriteErrorLogEntry(entry);
}
