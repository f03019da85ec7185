#include "platform/kernel/eventlog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/base/current_instance.h"
#include "platform/base/wide_string.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/system_time.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {
namespace {

constexpr ULONG kErrorLogTag = 'I' | ('o' << 8) | ('E' << 16) | (ULONG('r') << 24);
constexpr std::size_t kPacketHeader = offsetof(IO_ERROR_LOG_PACKET, DumpData);

struct LiveEntry {
    std::size_t size; // the size the driver asked for
    PVOID ioObject;
};

std::mutex gLiveMutex;
std::unordered_map<const void*, LiveEntry> gLive;

std::mutex gResolverMutex;
std::function<std::u16string(PVOID)> gResolver;

base::CurrentInstance<EventLog> gCurrent;

void RequireAtMostDispatch(const char* routine) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql > DISPATCH_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "%s called at IRQL %u", routine, irql);
}

LiveEntry TakeLive(PVOID entry, const char* routine) {
    std::lock_guard lock(gLiveMutex);
    const auto it = gLive.find(entry);
    if (it == gLive.end())
        VerifierStop("INVALID_ERROR_LOG_ENTRY",
                     "%s of %p, which is no entry from IoAllocateErrorLogEntry (or was already "
                     "written or freed)",
                     routine, entry);
    const LiveEntry live = it->second;
    gLive.erase(it);
    return live;
}

// Reads the packet's strings and dump data, never beyond the entry's size.
EventLogEntry FromPacket(const BYTE* entry, std::size_t size) {
    IO_ERROR_LOG_PACKET packet;
    std::memcpy(&packet, entry, kPacketHeader);
    EventLogEntry out;
    out.eventId = static_cast<ULONG>(packet.ErrorCode);
    out.level = EventLog::LevelOf(out.eventId);
    out.category = packet.EventCategory;
    out.finalStatus = packet.FinalStatus;
    out.uniqueValue = packet.UniqueErrorValue;
    out.majorFunction = packet.MajorFunctionCode;
    out.retryCount = packet.RetryCount;
    out.sequenceNumber = packet.SequenceNumber;
    out.ioControlCode = packet.IoControlCode;
    out.deviceOffset = packet.DeviceOffset.QuadPart;
    if (size > kPacketHeader) {
        const std::size_t dump = std::min<std::size_t>(packet.DumpDataSize, size - kPacketHeader);
        out.data.assign(entry + kPacketHeader, entry + kPacketHeader + dump);
    }
    std::size_t at = packet.StringOffset;
    for (USHORT i = 0; i < packet.NumberOfStrings && at + sizeof(WCHAR) <= size; ++i) {
        std::u16string text;
        for (; at + sizeof(WCHAR) <= size; at += sizeof(WCHAR)) {
            WCHAR c;
            std::memcpy(&c, entry + at, sizeof c);
            if (c == 0)
                break;
            text.push_back(c);
        }
        at += sizeof(WCHAR); // past the terminator
        out.strings.push_back(std::move(text));
    }
    return out;
}

// "2024-01-01 00:00:03.000" from 100 ns units since 1601 (UTC).
std::string TimeText(LONGLONG time) {
    const long long ms = time / 10000;
    long long days = ms / 86400000;
    long long rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    // Civil date: days since 0000-03-01 of the proleptic Gregorian calendar (1601-01-01 is
    // day 584694), then 400-year eras of 146097 days.
    const long long d = days + 584694;
    const long long era = (d >= 0 ? d : d - 146096) / 146097;
    const long long doe = d - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%03lld", year,
                  month, day, rest / 3600000, rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
    return text;
}

std::string Quoted(std::u16string_view text) {
    std::string out = "\"";
    for (const char c : base::ToUtf8(text)) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out.push_back(c);
        }
    }
    return out + "\"";
}

} // namespace

EventLog::EventLog(std::filesystem::path file) : file_(std::move(file)) {}

void EventLog::SetFile(std::filesystem::path file) {
    std::lock_guard lock(mutex_);
    file_ = std::move(file);
}

ULONG EventLog::Write(EventLogEntry entry) {
    std::lock_guard lock(mutex_);
    entry.record = static_cast<ULONG>(entries_.size() + 1);
    if (!file_.empty()) {
        if (std::FILE* f = std::fopen(file_.c_str(), "ab")) {
            const std::string line = Line(entry) + "\r\n";
            std::fwrite(line.data(), 1, line.size(), f);
            std::fclose(f);
        }
    }
    entries_.push_back(std::move(entry));
    return entries_.back().record;
}

std::vector<EventLogEntry> EventLog::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

void EventLog::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

EventLevel EventLog::LevelOf(ULONG eventId) {
    switch (eventId >> 30) {
    case 0:
        return EventLevel::Success;
    case 1:
        return EventLevel::Information;
    case 2:
        return EventLevel::Warning;
    default:
        return EventLevel::Error;
    }
}

std::string EventLog::Line(const EventLogEntry& e) {
    static constexpr const char* kLevels[] = {"Success", "Information", "Warning", "Error"};
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, " id=0x%08X status=0x%08X unique=0x%X",
                  static_cast<unsigned>(e.eventId), static_cast<unsigned>(e.finalStatus),
                  static_cast<unsigned>(e.uniqueValue));
    std::string line = TimeText(e.time) + " " + kLevels[static_cast<int>(e.level)] + " " +
                       (e.source.empty() ? std::string("-") : base::ToUtf8(e.source)) + numbers;
    for (const auto& s : e.strings)
        line += " " + Quoted(s);
    if (!e.data.empty()) {
        line += " data=";
        char byte[4];
        for (std::size_t i = 0; i < e.data.size(); ++i) {
            std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : " %02X", e.data[i]);
            line += byte;
        }
    }
    return line;
}

EventLog& CurrentEventLog() {
    return gCurrent.Get();
}

void SetCurrentEventLog(EventLog* log) {
    gCurrent.Set(log);
}

void SetErrorLogSourceResolver(std::function<std::u16string(PVOID ioObject)> resolver) {
    std::lock_guard lock(gResolverMutex);
    gResolver = std::move(resolver);
}

} // namespace platform::kernel

using namespace platform::kernel;

PVOID IoAllocateErrorLogEntry(PVOID IoObject, UCHAR EntrySize) {
    RequireAtMostDispatch("IoAllocateErrorLogEntry");
    if (IoObject == nullptr || EntrySize > ERROR_LOG_MAXIMUM_SIZE)
        return nullptr;
    // Never less than the packet itself, so that its fields can always be filled in.
    const std::size_t bytes = std::max<std::size_t>(EntrySize, sizeof(IO_ERROR_LOG_PACKET));
    void* entry = ExAllocatePoolWithTag(NonPagedPool, bytes, kErrorLogTag);
    if (entry == nullptr)
        return nullptr;
    std::memset(entry, 0, bytes);
    std::lock_guard lock(gLiveMutex);
    gLive[entry] = {EntrySize, IoObject};
    return entry;
}

VOID IoWriteErrorLogEntry(PVOID ElEntry) {
    RequireAtMostDispatch("IoWriteErrorLogEntry");
    const LiveEntry live = TakeLive(ElEntry, "IoWriteErrorLogEntry");
    EventLogEntry entry = FromPacket(static_cast<const BYTE*>(ElEntry), live.size);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    entry.time = now.QuadPart;
    {
        std::lock_guard lock(gResolverMutex);
        if (gResolver)
            entry.source = gResolver(live.ioObject);
    }
    ExFreePoolWithTag(ElEntry, kErrorLogTag);
    CurrentEventLog().Write(std::move(entry));
}

VOID IoFreeErrorLogEntry(PVOID ElEntry) {
    RequireAtMostDispatch("IoFreeErrorLogEntry");
    TakeLive(ElEntry, "IoFreeErrorLogEntry");
    ExFreePoolWithTag(ElEntry, kErrorLogTag);
}
