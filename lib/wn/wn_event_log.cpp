#include "lib/wn/wn_event_log.h"

#include "lib/wn/wn_reg_key.h"
#include "lib/wn/wn_string.h"

namespace {

constexpr size_t kTextSize = 4096;
constexpr size_t kPathSize = MAX_PATH;
// Read, create subkey and set value.
constexpr REGSAM kSourceAccess = 0x2001F;
// Error, warning and information.
constexpr DWORD kTypesSupported = 7;

} // namespace

DWORD WnEventLogWriter::Close() {
    if (handle_ == nullptr)
        return ERROR_SUCCESS;
    const BOOL closed = DeregisterEventSource(handle_);
    handle_ = nullptr;
    return closed ? ERROR_SUCCESS : GetLastError();
}

DWORD WnEventLogWriter::Report(WORD type, DWORD id, const WCHAR* text) {
    LPCWSTR strings[1] = {text};
    if (!ReportEventW(handle_, type, 0, id, nullptr, 1, 0, strings, nullptr))
        return GetLastError();
    return ERROR_SUCCESS;
}

DWORD WnEventLogWriter::ReportInfo(const WCHAR* format, ...) {
    WCHAR text[kTextSize];
    va_list args;
    va_start(args, format);
    WnFormatStringV(text, kTextSize, format, args);
    va_end(args);
    return Report(EVENTLOG_INFORMATION_TYPE, WN_EVENT_INFORMATION, text);
}

DWORD WnEventLogWriter::ReportError(const WCHAR* text) {
    return Report(EVENTLOG_ERROR_TYPE, WN_EVENT_ERROR, text);
}

DWORD WnInstallEventSource(const WCHAR* log, const WCHAR* source, const WCHAR* messageFile) {
    WCHAR path[kPathSize];
    // A cut path would name another key: refuse it.
    if (const DWORD error = WnFormatString(
            path, kPathSize, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\%s\\%s", log, source))
        return error;
    WnRegKey key;
    DWORD result = key.Create(HKEY_LOCAL_MACHINE, path, kSourceAccess);
    if (result == ERROR_SUCCESS)
        result = key.SetString(u"EventMessageFile", messageFile, REG_EXPAND_SZ);
    if (result == ERROR_SUCCESS)
        result = key.SetDword(u"TypesSupported", kTypesSupported);
    key.Close();
    return result;
}

DWORD WnRemoveEventSource(const WCHAR* log, const WCHAR* source) {
    WCHAR path[kPathSize];
    if (const DWORD error = WnFormatString(
            path, kPathSize, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\%s", log))
        return error;
    WnRegKey key;
    if (const DWORD error = key.Open(HKEY_LOCAL_MACHINE, path, KEY_WRITE))
        return error;
    key.DeleteSubKey(source);
    key.Close();
    return ERROR_SUCCESS;
}
