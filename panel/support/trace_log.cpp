// The log file's rotation at start and the date of its header.
#include "panel/support/trace_internal.h"
#include "platform/win32/crt_time.h"

namespace qxdebug {

void RotateLogs(const WCHAR* path) {
    // The extension starts at the last '.' of the file name.
    std::size_t length = wcslen(path);
    std::size_t name = 0;
    std::size_t dot = length;
    for (std::size_t i = 0; i < length; ++i) {
        if (path[i] == u'\\' || path[i] == u'/') {
            name = i + 1;
            dot = length;
        } else if (path[i] == u'.') {
            dot = i;
        }
    }
    if (dot < name)
        dot = length;
    WCHAR base[kTraceLogPathUnits];
    CopyField(base, kTraceLogPathUnits, path, dot);
    const WCHAR* extension = path + dot;
    // The name of generation n; false when it does not fit (that generation is left alone).
    auto nameOf = [&](int n, WCHAR* out, std::size_t units) {
        const int written =
            n == 0 ? _snwprintf_s(out, units, _TRUNCATE, u"%s%s", base, extension)
                   : _snwprintf_s(out, units, _TRUNCATE, u"%s%02d%s", base, n, extension);
        return written >= 0;
    };
    WCHAR from[MAX_PATH];
    WCHAR to[MAX_PATH];
    for (int n = 10; n >= 0; --n) {
        if (!nameOf(n, from, MAX_PATH))
            continue;
        if (n == 10)
            DeleteFileW(from);
        else if (nameOf(n + 1, to, MAX_PATH))
            MoveFileW(from, to);
    }
}

void FormatDate(WCHAR* text, std::size_t units) {
    __time64_t now = 0;
    _time64(&now);
    std::tm local{};
    text[0] = 0;
    if (_localtime64_s(&local, &now) == 0)
        wcsftime(text, units, u"%A - %d. %B %Y", &local);
}

} // namespace qxdebug
