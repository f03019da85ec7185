// Posting and taking messages: the order GetMessageW and PeekMessageW keep, filters, the quit
// message, the queue's limits and errors, and waiting for messages.
#include "platform/gui/tests/gui_fixture.h"

namespace {

using gui_test::GuiTest;
using gui_test::Recorder;
using gui_test::RegisterRecordingClass;

class MessageTest : public GuiTest {};

// Calling this twice in one program is fine: the second registration fails as a duplicate, its
// result is ignored, and the window is created from the class already there.
HWND Popup(LPCWSTR title = u"") {
    RegisterRecordingClass(u"QxRec");
    return CreateWindowExW(0, u"QxRec", title, WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
}

// Takes what matches the filter, in order, and leaves the rest queued; a range of 0 to 0 means no
// range. The limit ends the loop even when a pending WM_PAINT, which removal does not clear, would
// be returned again and again.
std::vector<UINT> Drain(HWND filter = nullptr, UINT first = 0, UINT last = 0, int limit = 20) {
    std::vector<UINT> taken;
    MSG msg;
    while (limit-- > 0 && PeekMessageW(&msg, filter, first, last, PM_REMOVE))
        taken.push_back(msg.message);
    return taken;
}

// The messages are made in an order unlike the expected one, so the result shows the queue's
// ranking: posted messages, then input, WM_QUIT, WM_PAINT and last WM_TIMER.
TEST_F(MessageTest, PeekTakesMessagesInWindowsOrder) {
    RunBody(u"order.exe", [this] {
        HWND hwnd = Popup();
        SetTimer(hwnd, 9, 10, nullptr);
        Sleep(20); // the timer is due
        Windows().SetPaintPending(hwnd, true);
        // Called before the posts, yet WM_QUIT is expected after them and after the key, since the
        // quit request waits until those are taken.
        PostQuitMessage(3);
        PostMessageW(hwnd, WM_USER + 2, 0, 0);
        Windows().PostInput(GetCurrentThreadId(), MSG{hwnd, WM_KEYDOWN, 0x41, 0, 0, {}});
        PostThreadMessageW(GetCurrentThreadId(), WM_USER + 3, 0, 0);
        MSG msg;
        std::vector<UINT> taken;
        // Five takes end at WM_PAINT. The timer has been due since before the first of them but
        // does not appear, because a pending paint goes ahead of it.
        for (int i = 0; i < 5 && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i)
            taken.push_back(msg.message);
        EXPECT_EQ(taken,
                  (std::vector<UINT>{WM_USER + 2, WM_USER + 3, WM_KEYDOWN, WM_QUIT, WM_PAINT}));
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_PAINT)) << "WM_PAINT stays until painted";
        // Clearing the paint by hand stands for painting the window and lets the timer message
        // through.
        Windows().SetPaintPending(hwnd, false);
        EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
        EXPECT_EQ(msg.wParam, 9u);
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) << "one WM_TIMER per expiry";
    });
}

TEST_F(MessageTest, FiltersSelectWindowAndRangeButNeverHoldBackQuit) {
    RunBody(u"filters.exe", [] {
        HWND a = Popup();
        HWND b = Popup();
        // The child belongs to `a`, so a filter on `a` must also pass the message posted to the
        // child.
        HWND child =
            CreateWindowExW(0, u"QxRec", u"", WS_CHILD, 0, 0, 1, 1, a, nullptr, nullptr, nullptr);
        // The handle value -1 selects messages posted to the thread itself, which carry no window.
        const HWND threadOnly = reinterpret_cast<HWND>(-1);
        struct Case {
            const char* what;
            HWND filter;
            UINT first, last;
            std::vector<UINT> taken;
        };
        const Case cases[] = {
            {"window a and its child", a, 0, 0, {WM_USER + 1, WM_USER + 3}},
            {"window b", b, 0, 0, {WM_USER + 2}},
            {"thread messages", threadOnly, 0, 0, {WM_USER + 4}},
            {"a range", nullptr, WM_USER + 2, WM_USER + 3, {WM_USER + 2, WM_USER + 3}},
            {"everything", nullptr, 0, 0, {WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // Empties what the previous filter left behind: after the "window b" case, WM_USER +
            // 1, + 3 and + 4 are still queued and would otherwise show up in the next result.
            Drain();
            PostMessageW(a, WM_USER + 1, 0, 0);
            PostMessageW(b, WM_USER + 2, 0, 0);
            PostMessageW(child, WM_USER + 3, 0, 0);
            PostThreadMessageW(GetCurrentThreadId(), WM_USER + 4, 0, 0);
            EXPECT_EQ(Drain(c.filter, c.first, c.last), c.taken);
        }
        Drain();
        PostQuitMessage(0);
        // Neither the window nor the range matches WM_QUIT, and it is returned all the same.
        EXPECT_EQ(Drain(b, WM_USER, WM_USER), (std::vector<UINT>{WM_QUIT}));
        MSG msg;
        EXPECT_FALSE(PeekMessageW(&msg, reinterpret_cast<HWND>(0x4321), 0, 0, PM_REMOVE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        // GetMessageW reports an error as -1, which is distinct from the 0 it returns for WM_QUIT
        // but still counts as true in a plain loop condition.
        EXPECT_EQ(GetMessageW(&msg, reinterpret_cast<HWND>(0x4321), 0, 0), -1);
    });
}

TEST_F(MessageTest, PostingErrors) {
    RunBody(u"posting.exe", [] {
        HWND hwnd = Popup();
        struct Case {
            const char* what;
            // std::function is needed here because some of the cases capture `hwnd`.
            std::function<BOOL()> post;
            DWORD error;
        };
        // The two ERROR_MESSAGE_SYNC_ONLY cases carry a pointer in lParam. A post returns before
        // the message is taken, so the memory behind such a pointer could be gone by then.
        const Case cases[] = {
            {"a window that does not exist",
             [] { return PostMessageW(reinterpret_cast<HWND>(0x7777), WM_USER, 0, 0); },
             ERROR_INVALID_WINDOW_HANDLE},
            {"a device event with its record pointer",
             [&] { return PostMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0x1000); },
             ERROR_MESSAGE_SYNC_ONLY},
            {"WM_SETTEXT's text pointer", [&] { return PostMessageW(hwnd, WM_SETTEXT, 0, 0x1000); },
             ERROR_MESSAGE_SYNC_ONLY},
            {"a thread without a queue",
             [] { return PostThreadMessageW(0x7FFFFFFF, WM_USER, 0, 0); }, ERROR_INVALID_THREAD_ID},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_FALSE(c.post());
            EXPECT_EQ(GetLastError(), c.error);
        }
        EXPECT_TRUE(PostMessageW(hwnd, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0))
            << "the event without a record may be posted";
        // The device event posted above still occupies a place; without this drain the count below
        // would come out one short of the limit.
        Drain();
        int posted = 0;
        while (PostMessageW(hwnd, WM_USER, 0, 0))
            ++posted;
        EXPECT_EQ(posted, QX_POSTED_MESSAGE_LIMIT);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
    });
}

TEST_F(MessageTest, GetMessageWaitsForAnotherThreadsPost) {
    // The values are static so that the two programs' bodies can share them without captures.
    static DWORD loopThread = 0;
    static LONGLONG postedAt = 0;
    static LONGLONG takenAt = 0;
    auto loop = Start(u"loop.exe", [] {
        MSG msg;
        // This must come before `loopThread` is set: the poster uses the id as soon as it is
        // known, and posting to a thread without a queue fails.
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE); // makes the queue
        loopThread = GetCurrentThreadId();
        EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), TRUE);
        takenAt = GetTickCount();
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 5));
        EXPECT_EQ(msg.wParam, 42u);
        // GetMessageW returns FALSE for WM_QUIT; its wParam of 8 becomes the program's exit code,
        // checked at the end.
        EXPECT_EQ(GetMessageW(&msg, nullptr, 0, 0), FALSE);
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        return static_cast<DWORD>(msg.wParam);
    });
    S().RunUntil([] { return loopThread != 0; }, 1000);
    RunBody(u"poster.exe", [] {
        // The pause lets the loop thread get into its wait first, so the post has to wake it
        // rather than be found in the queue.
        Sleep(250);
        postedAt = GetTickCount();
        EXPECT_TRUE(PostThreadMessageW(loopThread, WM_USER + 5, 42, 0));
        Sleep(250);
        EXPECT_TRUE(PostThreadMessageW(loopThread, WM_QUIT, 8, 0));
    });
    loop->WaitForExit();
    EXPECT_EQ(loop->ExitCode(), 8u);
    EXPECT_EQ(takenAt, postedAt) << "the waiting thread woke at the post, on the virtual clock";
}

TEST_F(MessageTest, MsgWaitReturnsForNewMessagesObjectsAndTimeOuts) {
    RunBody(u"msgwait.exe", [] {
        HWND hwnd = Popup();
        // The event resets itself: the wait that it satisfies below consumes the signal, and the
        // later waits can then return only for the queue or the timeout.
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        const DWORD start = GetTickCount();
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 100, QS_ALLINPUT),
                  static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(GetTickCount() - start, 100u);
        SetEvent(event);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT),
                  WAIT_OBJECT_0);
        PostMessageW(hwnd, WM_USER, 0, 0);
        // The queue counts as one more object after the handles, so with one handle its index is
        // 1.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT),
                  WAIT_OBJECT_0 + 1);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_TIMER),
                  static_cast<DWORD>(WAIT_TIMEOUT))
            << "a posted message is not in the mask";
        // The high word tells what is in the queue, and the call also marks it as seen. That is
        // why the next wait times out although the message was not taken.
        EXPECT_EQ(HIWORD(GetQueueStatus(QS_ALLINPUT)), QS_POSTMESSAGE);
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, 0, QS_ALLINPUT),
                  static_cast<DWORD>(WAIT_TIMEOUT))
            << "it is no longer new once the queue was looked at";
        // MWMO_INPUTAVAILABLE makes messages that were already seen count too.
        EXPECT_EQ(MsgWaitForMultipleObjectsEx(1, &event, 0, QS_ALLINPUT, MWMO_INPUTAVAILABLE),
                  WAIT_OBJECT_0 + 1)
            << "but it is still there";
        SetTimer(hwnd, 1, 40, nullptr);
        const DWORD before = GetTickCount();
        // The old posted message is still queued but outside the mask, so the wait lasts the full
        // 40 ms until the timer expires.
        EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_TIMER),
                  WAIT_OBJECT_0 + 1);
        EXPECT_EQ(GetTickCount() - before, 40u);
        EXPECT_EQ(
            MsgWaitForMultipleObjects(1, reinterpret_cast<HANDLE*>(&hwnd), FALSE, 0, QS_ALLINPUT),
            WAIT_FAILED)
            << "a window is no waitable handle";
        CloseHandle(event);
    });
}

TEST_F(MessageTest, DispatchRunsOnlyTimerRoutinesThatWereSet) {
    static int routineRuns = 0;
    RunBody(u"dispatch.exe", [] {
        HWND hwnd = Popup();
        // A lambda without captures converts to the TIMERPROC pointer, and it can still reach
        // `routineRuns` because that is static.
        const TIMERPROC routine = [](HWND, UINT, UINT_PTR, DWORD) { ++routineRuns; };
        SetTimer(hwnd, 4, 10, routine);
        Sleep(10);
        MSG msg;
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        // The message carries the routine's address in lParam, and dispatching it is what runs the
        // routine.
        EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(routine));
        // Drops the messages from creating the window, so an empty record below proves that the
        // window procedure was not called.
        Recorder::Instance().Clear();
        DispatchMessageW(&msg);
        EXPECT_EQ(routineRuns, 1);
        EXPECT_TRUE(Recorder::Instance().Entries().empty()) << "the routine took it";
        KillTimer(hwnd, 4);
        // The same message is dispatched again with the routine's address still in it. As the
        // timer is gone, the address is not called and WM_TIMER goes to the window procedure,
        // which records it.
        DispatchMessageW(&msg);
        EXPECT_EQ(routineRuns, 1) << "a killed timer's routine does not run";
        EXPECT_EQ(Recorder::Instance().MessagesOf(hwnd), (std::vector<UINT>{WM_TIMER}));
        EXPECT_EQ(DispatchMessageW(nullptr), 0);
    });
}

} // namespace
