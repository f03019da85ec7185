// The window-message thread: one message per signal it sees, its stop, a second start, and
// the two failures it must not turn into a spinning or unstoppable thread.
#include <atomic>

#include "lib/wn/tests/wn_fixture.h"
#include "lib/wn/wn_post_window_message_thread.h"
#include "platform/kernel/faults.h"

namespace {

using wn_test::WnTest;

class WnPostWindowMessageThreadTest : public WnTest {};

constexpr UINT kNotify = WM_APP + 10;
std::atomic<int> gNotifies{0};

LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kNotify) {
        ++gNotifies;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND CountingWindow() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = CountingProc;
    wc.lpszClassName = u"QxCounting";
    RegisterClassExW(&wc);
    return CreateWindowExW(0, u"QxCounting", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                           nullptr);
}

// Dispatches what has arrived until the queue stays empty for 50 ms.
void Pump() {
    MSG msg;
    while (MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT) != WAIT_TIMEOUT)
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
}

TEST_F(WnPostWindowMessageThreadTest, PostsOneMessagePerSignalItSees) {
    RunBody(u"panel.exe", [] {
        gNotifies = 0;
        HWND window = CountingWindow();
        HANDLE signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        WnPostWindowMessageThread thread;
        ASSERT_EQ(thread.Start(window, signal, kNotify), 0u);
        for (int i = 1; i <= 3; ++i) {
            SetEvent(signal);
            Pump();
            EXPECT_EQ(gNotifies, i) << "a signal the thread saw is one message";
        }
        gNotifies = 0;
        SetEvent(signal);
        SetEvent(signal);
        SetEvent(signal);
        Pump();
        EXPECT_GE(gNotifies, 1) << "signals in a burst may collapse";
        EXPECT_LE(gNotifies, 3) << "but never make more messages than signals";
        EXPECT_EQ(thread.Stop(), 0u);
        CloseHandle(signal);
    });
}

TEST_F(WnPostWindowMessageThreadTest, StopsWhileItsSignalIsSetAndRefusesASecondStart) {
    RunBody(u"panel.exe", [] {
        gNotifies = 0;
        HWND window = CountingWindow();
        HWND other = CountingWindow();
        HANDLE signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        WnPostWindowMessageThread thread;
        ASSERT_EQ(thread.Start(window, signal, kNotify), 0u);
        EXPECT_EQ(thread.Start(other, signal, WM_APP + 11),
                  static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        SetEvent(signal);
        EXPECT_EQ(thread.Stop(), 0u) << "the stop ends the thread while its signal is set";
        MSG msg;
        int toOther = 0;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            toOther += msg.hwnd == other || msg.message != kNotify;
        EXPECT_EQ(toOther, 0) << "the running thread kept its window and message";
        EXPECT_EQ(thread.Start(window, signal, kNotify), 0u) << "startable after its stop";
        EXPECT_EQ(thread.Stop(), 0u);
        CloseHandle(signal);
    });
}

TEST_F(WnPostWindowMessageThreadTest, AFailedWaitEndsTheThread) {
    RunBody(u"panel.exe", [] {
        gNotifies = 0;
        HWND window = CountingWindow();
        WnPostWindowMessageThread thread;
        // A signal handle that is not open: every wait on it fails at once.
        ASSERT_EQ(thread.Start(window, reinterpret_cast<HANDLE>(0x7FF0), kNotify), 0u);
        Sleep(10);
        EXPECT_EQ(thread.Stop(), 0u) << "the thread had ended instead of spinning";
        Pump();
        EXPECT_EQ(gNotifies, 0);
    });
}

TEST_F(WnPostWindowMessageThreadTest, StartFailsWithoutItsStopEvent) {
    RunBody(u"panel.exe", [] {
        HWND window = CountingWindow();
        HANDLE signal = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        platform::kernel::ScopedFault fault(
            {platform::kernel::FaultSite::ObjectCreation, "Event", 0, 1});
        WnPostWindowMessageThread thread;
        EXPECT_EQ(fault.Produced(), 1u);
        EXPECT_EQ(thread.Start(window, signal, kNotify),
                  static_cast<DWORD>(ERROR_NO_SYSTEM_RESOURCES))
            << "the creation's error, and no thread that could never be stopped";
        EXPECT_EQ(thread.Stop(), 0u);
        CloseHandle(signal);
    });
}

} // namespace
