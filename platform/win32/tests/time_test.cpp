// Every clock of the Win32 interface reads the machine's scheduler clock.
#include <cstring>

#include "platform/win32/tests/win32_fixture.h"

namespace {

using win32_test::Win32Test;

class TimeTest : public Win32Test {};

TEST_F(TimeTest, EveryClockFollowsVirtualTime) {
    LARGE_INTEGER frequency, before, after;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10'000'000);
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    const DWORD ticks = GetTickCount();
    const DWORD mm = timeGetTime();
    const ULONGLONG ticks64 = GetTickCount64();

    Sleep(1500); // virtual: costs nothing

    ASSERT_TRUE(QueryPerformanceCounter(&after));
    EXPECT_EQ(after.QuadPart - before.QuadPart, 1500 * 10'000);
    EXPECT_EQ(GetTickCount() - ticks, 1500u);
    EXPECT_EQ(timeGetTime() - mm, 1500u);
    EXPECT_EQ(GetTickCount64() - ticks64, 1500u);
}

TEST_F(TimeTest, SystemTimeIsTheMachineEpochPlusSchedulerTime) {
    // 2024-01-01 00:00:00 UTC is the default epoch; move 1 day, 2 h, 3 min, 4.005 s on.
    S().RunFor(((24 + 2) * 3600 + 3 * 60 + 4) * 1000 + 5);
    SYSTEMTIME st;
    GetSystemTime(&st);
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 2);
    EXPECT_EQ(st.wDayOfWeek, 2) << "2024-01-02 is a Tuesday";
    EXPECT_EQ(st.wHour, 2);
    EXPECT_EQ(st.wMinute, 3);
    EXPECT_EQ(st.wSecond, 4);
    EXPECT_EQ(st.wMilliseconds, 5);
    SYSTEMTIME local;
    GetLocalTime(&local);
    EXPECT_EQ(std::memcmp(&st, &local, sizeof st), 0) << "the machine's zone is UTC";

    FILETIME ft, back;
    GetSystemTimeAsFileTime(&ft);
    ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
    EXPECT_EQ(back.dwLowDateTime, ft.dwLowDateTime);
    EXPECT_EQ(back.dwHighDateTime, ft.dwHighDateTime);
}

TEST_F(TimeTest, TimeConversionsRefuseWhatIsOutOfRange) {
    struct Case {
        SYSTEMTIME t;
        bool valid;
    };
    const Case cases[] = {
        {{2024, 2, 0, 29, 23, 59, 59, 999}, true}, // a leap day
        {{2023, 2, 0, 29, 0, 0, 0, 0}, false},     // no such day
        {{1600, 12, 0, 31, 0, 0, 0, 0}, false},    // before 1601
        {{2024, 13, 0, 1, 0, 0, 0, 0}, false},     {{2024, 1, 0, 1, 24, 0, 0, 0}, false},
        {{2024, 1, 0, 1, 0, 0, 0, 1000}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.t.wYear << "-" << c.t.wMonth << "-" << c.t.wDay);
        FILETIME ft;
        EXPECT_EQ(SystemTimeToFileTime(&c.t, &ft) != FALSE, c.valid);
        if (!c.valid)
            continue;
        SYSTEMTIME round;
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &round));
        EXPECT_EQ(round.wDay, c.t.wDay);
        EXPECT_EQ(round.wMilliseconds, c.t.wMilliseconds);
    }
    const FILETIME tooLate{0, 0x80000000u};
    SYSTEMTIME st;
    SetLastError(0);
    EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(TimeTest, TimerPeriodsMustBeEndedAsBegun) {
    EXPECT_EQ(timeBeginPeriod(0), static_cast<MMRESULT>(TIMERR_NOCANDO));
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOCANDO)) << "none begun";
    EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeBeginPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(platform::win32::ActiveTimerPeriods(1), 2u);
    EXPECT_EQ(timeEndPeriod(2), static_cast<MMRESULT>(TIMERR_NOCANDO)) << "another period";
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(timeEndPeriod(1), static_cast<MMRESULT>(TIMERR_NOERROR));
    EXPECT_EQ(platform::win32::ActiveTimerPeriods(1), 0u);
}

} // namespace
