// The machine's event log and the kernel's error-log entries.
//
// A driver allocates an entry for its driver or device object, fills in the packet (the
// message id in ErrorCode, the final status, insertion strings behind the packet at
// StringOffset, dump data) and writes it; the I/O manager frees it. Every entry written is
// kept in memory (for tests) and appended as one readable line to the log file, when one is
// set. User-mode programs write into the same log.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/kernel/ntstatus.h"

struct IO_ERROR_LOG_PACKET {
    UCHAR MajorFunctionCode;
    UCHAR RetryCount;
    USHORT DumpDataSize;    // bytes of DumpData
    USHORT NumberOfStrings; // zero-terminated UTF-16 strings at StringOffset
    USHORT StringOffset;    // from the start of the packet
    USHORT EventCategory;
    NTSTATUS ErrorCode; // the message id; its top two bits are the severity
    ULONG UniqueErrorValue;
    NTSTATUS FinalStatus;
    ULONG SequenceNumber;
    ULONG IoControlCode;
    LARGE_INTEGER DeviceOffset;
    ULONG DumpData[1];
};
using PIO_ERROR_LOG_PACKET = IO_ERROR_LOG_PACKET*;
static_assert(offsetof(IO_ERROR_LOG_PACKET, DumpData) == 40);
static_assert(sizeof(IO_ERROR_LOG_PACKET) == 48);

// The largest entry IoAllocateErrorLogEntry gives: the packet, dump data and strings.
#define ERROR_LOG_MAXIMUM_SIZE 240

// Null for a null IoObject, for an EntrySize above ERROR_LOG_MAXIMUM_SIZE, or when the pool
// cannot supply it (pool tag "IoEr"). The entry is zero-filled. At or below DISPATCH_LEVEL.
PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize);
// Records the entry and frees it. At or below DISPATCH_LEVEL.
VOID IoWriteErrorLogEntry(PVOID ElEntry);
// Frees an entry that will not be written.
VOID IoFreeErrorLogEntry(PVOID ElEntry);

namespace platform::kernel {

enum class EventLevel { Success, Information, Warning, Error };

struct EventLogEntry {
    ULONG record = 0;      // 1, 2, ... in the order written
    LONGLONG time = 0;     // system time: 100 ns units since 1601
    std::u16string source; // the driver or program that wrote it
    ULONG eventId = 0;     // the message id
    EventLevel level = EventLevel::Information;
    USHORT category = 0;
    std::vector<std::u16string> strings; // insertion strings
    std::vector<BYTE> data;              // dump data
    // The error-log packet's own fields (kernel entries).
    NTSTATUS finalStatus = 0;
    ULONG uniqueValue = 0;
    UCHAR majorFunction = 0;
    UCHAR retryCount = 0;
    ULONG sequenceNumber = 0;
    ULONG ioControlCode = 0;
    LONGLONG deviceOffset = 0;
};

class EventLog {
public:
    EventLog() = default; // in memory only
    explicit EventLog(std::filesystem::path file);

    void SetFile(std::filesystem::path file);
    // Numbers the entry, keeps it and appends its line to the file; returns its record number.
    ULONG Write(EventLogEntry entry);
    std::vector<EventLogEntry> Entries() const;
    void Clear();

    // The level a message id carries in its top two bits.
    static EventLevel LevelOf(ULONG eventId);
    // The entry's line in the log file (without the line end), e.g.
    // 2024-01-01 00:00:03.000 Error qxdrv id=0xE0070003 status=0xC000009A unique=0x0 "text"
    static std::string Line(const EventLogEntry& entry);

private:
    mutable std::mutex mutex_;
    std::filesystem::path file_;
    std::vector<EventLogEntry> entries_;
};

// The log the kernel and Win32 routines write to: the machine's, else a process-wide one in
// memory.
EventLog& CurrentEventLog();
// Installs a log (null goes back to the process-wide one). The caller keeps it alive.
void SetCurrentEventLog(EventLog* log);

// Names the source of a kernel entry from its driver or device object (the I/O manager
// installs this; without it kernel entries have no source name).
void SetErrorLogSourceResolver(std::function<std::u16string(PVOID ioObject)> resolver);

} // namespace platform::kernel
