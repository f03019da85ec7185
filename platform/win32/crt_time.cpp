// Calendar time for the C run time routines, from the machine's clock.
#include "platform/win32/crt_time.h"

#include <cerrno>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/win32/sysinfoapi.h"

namespace {
// 100 ns intervals between 1601 and 1970.
constexpr ULONGLONG kUnixEpochInFileTime = 116444736000000000ull;
} // namespace

__time64_t _time64(__time64_t* destTime) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const auto seconds = static_cast<__time64_t>((ticks - kUnixEpochInFileTime) / 10000000ull);
    if (destTime != nullptr)
        *destTime = seconds;
    return seconds;
}

errno_t _localtime64_s(std::tm* tmDest, const __time64_t* sourceTime) {
    if (tmDest == nullptr)
        return EINVAL;
    if (sourceTime == nullptr || *sourceTime < 0) {
        std::tm invalid{};
        invalid.tm_sec = invalid.tm_min = invalid.tm_hour = invalid.tm_mday = invalid.tm_mon =
            invalid.tm_year = invalid.tm_wday = invalid.tm_yday = invalid.tm_isdst = -1;
        *tmDest = invalid;
        return EINVAL;
    }
    const std::time_t seconds = static_cast<std::time_t>(*sourceTime);
    return gmtime_r(&seconds, tmDest) != nullptr ? 0 : EINVAL;
}

std::size_t wcsftime(WCHAR* strDest, std::size_t maxsize, const WCHAR* format,
                     const std::tm* timeptr) {
    if (strDest == nullptr || format == nullptr || timeptr == nullptr || maxsize == 0)
        return 0;
    // The host's formatter in the "C" locale (the process's locale is never changed), on
    // wchar_t text.
    std::wstring wideFormat;
    for (const WCHAR* c = format; *c != 0; ++c)
        wideFormat.push_back(static_cast<wchar_t>(*c));
    std::vector<wchar_t> out(maxsize);
    const std::size_t written = std::wcsftime(out.data(), maxsize, wideFormat.c_str(), timeptr);
    if (written == 0)
        return 0;
    for (std::size_t i = 0; i <= written; ++i)
        strDest[i] = static_cast<WCHAR>(out[i]);
    return written;
}
