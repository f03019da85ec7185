// Event sources of programs, writing into the machine's event log.
#include <map>
#include <mutex>
#include <string>

#include "platform/base/wide_string.h"
#include "platform/kernel/eventlog.h"
#include "platform/kernel/system_time.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/eventlog_api.h"
#include "platform/win32/winerror.h"

namespace {

constexpr size_t kMaxStringChars = 31839;
constexpr DWORD kMaxDataBytes = 61440;

// The sources programs registered, by handle value.
struct Sources {
    std::mutex mutex;
    std::map<ULONG_PTR, std::u16string> names;
    ULONG_PTR next = 0xE70000;
};

Sources& AllSources() {
    static Sources sources;
    return sources;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

platform::kernel::EventLevel LevelOf(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_AUDIT_FAILURE:
        return platform::kernel::EventLevel::Error;
    case EVENTLOG_WARNING_TYPE:
        return platform::kernel::EventLevel::Warning;
    case EVENTLOG_SUCCESS:
    case EVENTLOG_AUDIT_SUCCESS:
        return platform::kernel::EventLevel::Success;
    default:
        return platform::kernel::EventLevel::Information;
    }
}

} // namespace

HANDLE RegisterEventSourceW(LPCWSTR lpUNCServerName, LPCWSTR lpSourceName) {
    if ((lpUNCServerName != nullptr && lpUNCServerName[0] != 0) || lpSourceName == nullptr ||
        lpSourceName[0] == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Sources& sources = AllSources();
    std::lock_guard lock(sources.mutex);
    const ULONG_PTR value = sources.next;
    sources.next += 4;
    sources.names[value] =
        std::u16string(lpSourceName, platform::base::WideLengthBounded(lpSourceName, MAX_PATH));
    return reinterpret_cast<HANDLE>(value);
}

BOOL DeregisterEventSource(HANDLE hEventLog) {
    Sources& sources = AllSources();
    std::lock_guard lock(sources.mutex);
    if (sources.names.erase(reinterpret_cast<ULONG_PTR>(hEventLog)) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL ReportEventW(HANDLE hEventLog, WORD wType, WORD wCategory, DWORD dwEventID, PSID lpUserSid,
                  WORD wNumStrings, DWORD dwDataSize, LPCWSTR* lpStrings, LPVOID lpRawData) {
    platform::kernel::EventLogEntry entry;
    {
        Sources& sources = AllSources();
        std::lock_guard lock(sources.mutex);
        const auto it = sources.names.find(reinterpret_cast<ULONG_PTR>(hEventLog));
        if (it == sources.names.end())
            return Fail(ERROR_INVALID_HANDLE);
        entry.source = it->second;
    }
    switch (wType) {
    case EVENTLOG_SUCCESS:
    case EVENTLOG_ERROR_TYPE:
    case EVENTLOG_WARNING_TYPE:
    case EVENTLOG_INFORMATION_TYPE:
    case EVENTLOG_AUDIT_SUCCESS:
    case EVENTLOG_AUDIT_FAILURE:
        break;
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if ((wNumStrings > 0 && lpStrings == nullptr) || dwDataSize > kMaxDataBytes ||
        (dwDataSize > 0 && lpRawData == nullptr))
        return Fail(ERROR_INVALID_PARAMETER);
    for (WORD i = 0; i < wNumStrings; ++i) {
        if (lpStrings[i] == nullptr)
            return Fail(ERROR_INVALID_PARAMETER);
        const size_t length = platform::base::WideLengthBounded(lpStrings[i], kMaxStringChars + 1);
        if (length > kMaxStringChars)
            return Fail(ERROR_INVALID_PARAMETER);
        entry.strings.emplace_back(lpStrings[i], length);
    }
    (void)lpUserSid; // the machine has one account
    entry.eventId = dwEventID;
    entry.level = LevelOf(wType);
    entry.category = wCategory;
    const auto* data = static_cast<const BYTE*>(lpRawData);
    if (dwDataSize > 0)
        entry.data.assign(data, data + dwDataSize);
    LARGE_INTEGER now;
    KeQuerySystemTime(&now);
    entry.time = now.QuadPart;
    platform::kernel::CurrentEventLog().Write(std::move(entry));
    return TRUE;
}
