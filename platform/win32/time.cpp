#include <chrono>
#include <map>
#include <mutex>

#include "platform/kernel/kernel.h"
#include "platform/win32/errhandlingapi.h"
#include "platform/win32/profileapi.h"
#include "platform/win32/sysinfoapi.h"
#include "platform/win32/timeapi.h"
#include "platform/win32/winerror.h"

namespace {

using platform::kernel::CurrentScheduler;
using platform::sched::kTicksPerMillisecond;

constexpr LONGLONG kTicksPerDay = 864'000'000'000LL;
// Days from 1601-01-01 to 1970-01-01.
constexpr LONGLONG kDaysTo1970 = 134'774;
// FILETIME values from 30828-01-01 on are refused, as Windows does.
constexpr ULONGLONG kMaxFileTime = 0x7FFFFFFFFFFFFFFFull;

ULONGLONG ElapsedMs() {
    return static_cast<ULONGLONG>(CurrentScheduler().Now() / kTicksPerMillisecond);
}

LONGLONG SystemTimeNow() {
    auto& scheduler = CurrentScheduler();
    return scheduler.SystemTimeEpoch() + scheduler.Now();
}

void ToSystemTime(ULONGLONG fileTime, SYSTEMTIME* out) {
    using namespace std::chrono;
    const LONGLONG days = static_cast<LONGLONG>(fileTime / kTicksPerDay);
    ULONGLONG rest = fileTime % kTicksPerDay;
    const sys_days day{std::chrono::days{days - kDaysTo1970}};
    const year_month_day date{day};
    out->wYear = static_cast<WORD>(static_cast<int>(date.year()));
    out->wMonth = static_cast<WORD>(static_cast<unsigned>(date.month()));
    out->wDay = static_cast<WORD>(static_cast<unsigned>(date.day()));
    out->wDayOfWeek = static_cast<WORD>(weekday{day}.c_encoding());
    const ULONGLONG ms = rest / kTicksPerMillisecond;
    out->wMilliseconds = static_cast<WORD>(ms % 1000);
    out->wSecond = static_cast<WORD>(ms / 1000 % 60);
    out->wMinute = static_cast<WORD>(ms / 60'000 % 60);
    out->wHour = static_cast<WORD>(ms / 3'600'000);
}

std::mutex gPeriodsMutex;
std::map<UINT, ULONG> gPeriods;

} // namespace

DWORD GetTickCount() {
    return static_cast<DWORD>(ElapsedMs());
}

ULONGLONG GetTickCount64() {
    return ElapsedMs();
}

DWORD timeGetTime() {
    return static_cast<DWORD>(ElapsedMs());
}

MMRESULT timeBeginPeriod(UINT uPeriod) {
    if (uPeriod < 1 || uPeriod > 1'000'000)
        return TIMERR_NOCANDO;
    std::lock_guard lock(gPeriodsMutex);
    ++gPeriods[uPeriod];
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT uPeriod) {
    std::lock_guard lock(gPeriodsMutex);
    const auto it = gPeriods.find(uPeriod);
    if (it == gPeriods.end())
        return TIMERR_NOCANDO;
    if (--it->second == 0)
        gPeriods.erase(it);
    return TIMERR_NOERROR;
}

namespace platform::win32 {
ULONG ActiveTimerPeriods(UINT period) {
    std::lock_guard lock(gPeriodsMutex);
    const auto it = gPeriods.find(period);
    return it == gPeriods.end() ? 0 : it->second;
}
} // namespace platform::win32

BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (lpPerformanceCount == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpPerformanceCount->QuadPart = CurrentScheduler().Now();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (lpFrequency == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpFrequency->QuadPart = platform::sched::kTicksPerSecond;
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
    const ULONGLONG now = static_cast<ULONGLONG>(SystemTimeNow());
    lpSystemTimeAsFileTime->dwLowDateTime = static_cast<DWORD>(now);
    lpSystemTimeAsFileTime->dwHighDateTime = static_cast<DWORD>(now >> 32);
}

void GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    ToSystemTime(static_cast<ULONGLONG>(SystemTimeNow()), lpSystemTime);
}

void GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    GetSystemTime(lpSystemTime); // the machine's time zone is UTC
}

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    const ULONGLONG value =
        (static_cast<ULONGLONG>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
    if (value > kMaxFileTime) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    ToSystemTime(value, lpSystemTime);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    using namespace std::chrono;
    const SYSTEMTIME& t = *lpSystemTime;
    const year_month_day date{year{t.wYear}, month{t.wMonth}, day{t.wDay}};
    if (t.wYear < 1601 || t.wYear > 30827 || !date.ok() || t.wHour > 23 || t.wMinute > 59 ||
        t.wSecond > 59 || t.wMilliseconds > 999) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const LONGLONG days = sys_days{date}.time_since_epoch().count() + kDaysTo1970;
    const ULONGLONG value =
        static_cast<ULONGLONG>(days) * kTicksPerDay +
        ((t.wHour * 3600ull + t.wMinute * 60ull + t.wSecond) * 1000ull + t.wMilliseconds) *
            kTicksPerMillisecond;
    lpFileTime->dwLowDateTime = static_cast<DWORD>(value);
    lpFileTime->dwHighDateTime = static_cast<DWORD>(value >> 32);
    return TRUE;
}
