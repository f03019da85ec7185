// Timers on the virtual clock: WM_TIMER at each period, one at a time, restarted and killed.
#include "platform/gui/tests/gui_fixture.h"

namespace {

using gui_test::GuiTest;
using gui_test::RegisterRecordingClass;

class TimerTest : public GuiTest {};

// Runs a message loop for `ms` of machine time and returns the times (ms since the start) of
// the WM_TIMER messages of timer `id`.
std::vector<DWORD> TimerTicks(HWND hwnd, UINT_PTR id, DWORD ms) {
    const DWORD start = GetTickCount();
    std::vector<DWORD> ticks;
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= ms)
            return ticks;
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - elapsed, QS_ALLINPUT) == WAIT_TIMEOUT)
            continue;
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message == WM_TIMER && msg.hwnd == hwnd && msg.wParam == id)
                ticks.push_back(GetTickCount() - start);
    }
}

TEST_F(TimerTest, AWindowTimerTicksAtItsPeriod) {
    RunBody(u"timer.exe", [] {
        RegisterRecordingClass(u"QxRec");
        HWND hwnd = CreateWindowExW(0, u"QxRec", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                    nullptr, nullptr);
        EXPECT_EQ(SetTimer(hwnd, 100, 20, nullptr), 100u);
        const auto ticks = TimerTicks(hwnd, 100, 1000);
        ASSERT_EQ(ticks.size(), 49u) << "every 20 ms from 20 to 980";
        EXPECT_EQ(ticks.front(), 20u);
        EXPECT_EQ(ticks.back(), 980u);
        EXPECT_EQ(SetTimer(hwnd, 100, 1, nullptr), 100u) << "setting it again restarts it";
        const auto fast = TimerTicks(hwnd, 100, 50);
        EXPECT_EQ(fast, (std::vector<DWORD>{10, 20, 30, 40}))
            << "elapses below 10 ms are raised to 10 ms";
        EXPECT_TRUE(KillTimer(hwnd, 100));
        EXPECT_TRUE(TimerTicks(hwnd, 100, 100).empty());
        EXPECT_FALSE(KillTimer(hwnd, 100));
    });
}

TEST_F(TimerTest, ExpiriesMissedWhileBusyMakeOneMessage) {
    RunBody(u"busy.exe", [] {
        const UINT_PTR id = SetTimer(nullptr, 0, 10, nullptr);
        EXPECT_NE(id, 0u);
        Sleep(55); // five expiries pass while the thread does not look
        MSG msg;
        int timers = 0;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            timers += msg.message == WM_TIMER && msg.hwnd == nullptr && msg.wParam == id;
        EXPECT_EQ(timers, 1);
        Sleep(5);
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE))
            << "the next expiry keeps the period's rhythm (60 ms)";
        EXPECT_NE(SetTimer(nullptr, 0, 10, nullptr), id) << "each thread timer has its own id";
    });
}

TEST_F(TimerTest, ATimerBelongsToTheWindowsThread) {
    RunBody(u"foreign.exe", [] {
        RegisterRecordingClass(u"QxRec");
        static HWND hwnd = CreateWindowExW(0, u"QxRec", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                           nullptr, nullptr);
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                return SetTimer(hwnd, 1, 10, nullptr) == 0 ? GetLastError() : 0;
            },
            nullptr, 0, nullptr);
        WaitForSingleObject(thread, INFINITE);
        DWORD code = 0;
        GetExitCodeThread(thread, &code);
        CloseHandle(thread);
        EXPECT_EQ(code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    });
}

} // namespace
