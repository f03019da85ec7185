// Sending between threads: the sender waits for the receiver to take the message, handles
// what is sent to it meanwhile, and gets an answer (or an error) in every case.
#include <atomic>

#include "platform/gui/tests/gui_fixture.h"

namespace {

using gui_test::GuiTest;
using gui_test::Recorder;
using gui_test::RegisterRecordingClass;

class SendTest : public GuiTest {};

// A window on a thread of its own that takes messages until WM_QUIT; `pumping` false makes
// the thread sleep instead of looking at its queue, so that messages sent to it wait.
struct Receiver {
    // Set after `threadId`, so whoever sees a window here can use the thread id as well.
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<bool> pumping{true};
    std::atomic<bool> leave{false}; // end the thread without looking at the queue again
    DWORD threadId = 0;

    static DWORD Run(LPVOID context) {
        auto* self = static_cast<Receiver*>(context);
        RegisterRecordingClass(u"QxReceiver");
        self->threadId = GetCurrentThreadId();
        self->hwnd = CreateWindowExW(0, u"QxReceiver", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                     nullptr, nullptr);
        MSG msg;
        for (;;) {
            // Checked before the queue is looked at, so that a message sent meanwhile is still
            // unanswered when the thread ends.
            if (self->leave)
                return 0;
            // A plain Sleep does not handle sent messages, so their senders keep waiting until
            // `pumping` is true again.
            if (!self->pumping) {
                Sleep(10);
                continue;
            }
            // The 10 ms limit brings the loop back to `leave` and `pumping` even when no message
            // comes.
            if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT) == WAIT_TIMEOUT)
                continue;
            // Messages sent from other threads are handled inside this call and not returned in
            // `msg`; what comes out here still has to be dispatched.
            while (self->pumping && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message == WM_QUIT)
                    return 0;
                DispatchMessageW(&msg);
            }
        }
    }
};

// The thread keeps the address of `receiver`, which must therefore live until the thread has
// ended. Returning once the window exists lets callers send to it at once.
HANDLE StartReceiver(Receiver& receiver) {
    HANDLE thread = CreateThread(nullptr, 0, Receiver::Run, &receiver, 0, nullptr);
    while (receiver.hwnd == nullptr)
        Sleep(1);
    return thread;
}

void StopReceiver(Receiver& receiver, HANDLE thread) {
    // Must come before the wait: a receiver that only sleeps would not take WM_QUIT, and the wait
    // for its thread would not end.
    receiver.pumping = true;
    PostThreadMessageW(receiver.threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

TEST_F(SendTest, AnotherThreadsWindowAnswersWhenItLooksAtItsQueue) {
    RunBody(u"send.exe", [] {
        Receiver receiver;
        HANDLE thread = StartReceiver(receiver);
        // RecordingProc doubles wParam for WM_USER + 1, so 21 comes back as 42 and proves that the
        // answer crossed the threads.
        EXPECT_EQ(SendMessageW(receiver.hwnd, WM_USER + 1, 21, 0), 42);
        const auto entries = Recorder::Instance().Entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().thread, receiver.threadId) << "handled in the window's thread";
        receiver.pumping = false;
        const DWORD start = GetTickCount();
        // Static, because the thread routine below is a lambda without captures.
        static std::atomic<LONGLONG> answer{0};
        static HWND target = nullptr;
        target = receiver.hwnd;
        // The second send needs a thread of its own: it blocks while the receiver sleeps, and this
        // thread has to go on to check that and to switch `pumping` back on.
        HANDLE sender = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                answer = SendMessageW(target, WM_USER + 1, 50, 0);
                return 0;
            },
            nullptr, 0, nullptr);
        Sleep(300);
        EXPECT_EQ(answer, 0) << "the sender still waits while the receiver does not look";
        receiver.pumping = true;
        WaitForSingleObject(sender, INFINITE);
        CloseHandle(sender);
        EXPECT_EQ(answer, 100);
        EXPECT_GE(GetTickCount() - start, 300u);
        StopReceiver(receiver, thread);
    });
}

// The receiver's window sends back to the sender's window while the sender waits: the sender
// handles it inside its own wait, so neither blocks for good.
HWND gSenderWindow = nullptr;
// Runs on the receiver's thread. Its own message is not recorded, so the nested WM_USER + 1 is the
// last entry the test finds.
LRESULT CallBackProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 7)
        return SendMessageW(gSenderWindow, WM_USER + 1, wParam, 0) + 1;
    return gui_test::RecordingProc(hwnd, message, wParam, lParam);
}

TEST_F(SendTest, SendsCrossingEachOtherDoNotDeadlock) {
    RunBody(u"crossing.exe", [] {
        RegisterRecordingClass(u"QxSender");
        gSenderWindow = CreateWindowExW(0, u"QxSender", u"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                        nullptr, nullptr);
        Receiver receiver;
        HANDLE thread = StartReceiver(receiver);
        // Replaced only now, so creating the window still went through the class's RecordingProc.
        SetWindowLongPtrW(receiver.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(CallBackProc));
        // The receiver sends 5 back to this thread, which is waiting in SendToThread. The wait
        // wakes for its own queue and HandleSentMessages runs RecordingProc, giving 10;
        // CallBackProc adds 1, which makes 11.
        EXPECT_EQ(SendMessageW(receiver.hwnd, WM_USER + 7, 5, 0), 11);
        const auto entries = Recorder::Instance().Entries();
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(entries.back().hwnd, gSenderWindow);
        EXPECT_EQ(entries.back().thread, GetCurrentThreadId())
            << "the nested message ran in the waiting sender";
        StopReceiver(receiver, thread);
    });
}

TEST_F(SendTest, TimeOutsAndReceiversThatGoAway) {
    RunBody(u"timeout.exe", [] {
        Receiver receiver;
        HANDLE thread = StartReceiver(receiver);
        receiver.pumping = false;
        // A value that no answer here produces, so a write on the failed send would show.
        DWORD_PTR result = 77;
        const DWORD start = GetTickCount();
        EXPECT_EQ(SendMessageTimeoutW(receiver.hwnd, WM_USER + 1, 3, 0, SMTO_NORMAL, 200, &result),
                  0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
        EXPECT_EQ(GetTickCount() - start, 200u);
        EXPECT_EQ(result, 77u) << "no answer is written";
        // Clears the messages from creating the window, so that the list checked below holds just
        // what was handled from here on.
        Recorder::Instance().Clear();
        receiver.pumping = true;
        // The answer is 4 * 2 = 8. Had the earlier message with 3 stayed in the receiver's queue,
        // it would have been handled first and WM_USER + 1 recorded twice.
        EXPECT_EQ(SendMessageTimeoutW(receiver.hwnd, WM_USER + 1, 4, 0, SMTO_NORMAL, 200, &result),
                  TRUE);
        EXPECT_EQ(result, 8u);
        EXPECT_EQ(Recorder::Instance().MessagesOf(receiver.hwnd), (std::vector<UINT>{WM_USER + 1}))
            << "the timed-out message was withdrawn, never handled";

        // The receiving thread ends while a send waits for it.
        receiver.pumping = false;
        static HWND target = nullptr;
        target = receiver.hwnd;
        static std::atomic<DWORD> error{0};
        HANDLE sender = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
                SendMessageW(target, WM_USER + 1, 1, 0);
                // The last error belongs to the thread that made the call, so the sender reads it
                // itself and hands it over.
                error = GetLastError();
                return 0;
            },
            nullptr, 0, nullptr);
        Sleep(50);
        // After 50 ms the send is waiting in the queue; the receiver now returns without taking
        // it, and the end of the thread has to release the sender.
        receiver.leave = true;
        WaitForSingleObject(sender, INFINITE);
        CloseHandle(sender);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE))
            << "the waiting sender got its answer when the thread ended";
        EXPECT_FALSE(IsWindow(target));
        // The window went with its thread, so this send fails at the lookup and returns the
        // default result 0 without waiting.
        EXPECT_EQ(SendMessageW(target, WM_USER + 1, 1, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    });
}

// The expectations inside run on the receiver's thread, since the state they ask about exists only
// while a sent message is being handled there.
LRESULT ReplyingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER + 9) {
        const DWORD kind = InSendMessageEx(nullptr);
        EXPECT_EQ(kind, static_cast<DWORD>(ISMEX_SEND));
        // Releases the sender with 123 while this procedure is still running; the 999 returned
        // later no longer reaches it.
        EXPECT_TRUE(ReplyMessage(123));
        EXPECT_EQ(InSendMessageEx(nullptr), static_cast<DWORD>(ISMEX_SEND | ISMEX_REPLIED));
        EXPECT_FALSE(ReplyMessage(5)) << "only the first answer counts";
        return 999;
    }
    if (message == WM_USER + 10) {
        EXPECT_EQ(InSendMessageEx(nullptr), static_cast<DWORD>(ISMEX_NOTIFY));
        return 0;
    }
    return gui_test::RecordingProc(hwnd, message, wParam, lParam);
}

TEST_F(SendTest, RepliesAndNotifications) {
    RunBody(u"reply.exe", [] {
        Receiver receiver;
        HANDLE thread = StartReceiver(receiver);
        SetWindowLongPtrW(receiver.hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ReplyingProc));
        EXPECT_EQ(SendMessageW(receiver.hwnd, WM_USER + 9, 0, 0), 123);
        // Returns without waiting for the procedure, so TRUE says that the message was queued, not
        // that it was handled.
        EXPECT_TRUE(SendNotifyMessageW(receiver.hwnd, WM_USER + 10, 0, 0));
        // This thread has sent messages but is handling none, so there is nothing to report or to
        // answer.
        EXPECT_FALSE(InSendMessage());
        EXPECT_FALSE(ReplyMessage(1)) << "not inside a sent message";
        StopReceiver(receiver, thread);
    });
}

} // namespace
