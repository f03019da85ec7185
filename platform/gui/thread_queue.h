// One thread's message queue: posted messages, input, the messages other threads sent and
// wait for, timers and the quit flag. A program thread gets its queue at its first call of
// the window manager and loses it when it ends. Guarded by the window manager's lock.
#pragma once

#include <deque>
#include <memory>
#include <vector>

#include "platform/gui/winuser.h"
#include "platform/sched/dispatcher.h"

namespace platform::gui {

// A message sent to a window of another thread. The sender waits on `replied` unless it is a
// notification; `owned` keeps alive the data lParam points into until the receiver has
// handled the message.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    bool notify = false;
    std::shared_ptr<void> owned;
    // The answer (window manager lock).
    bool done = false;
    bool failed = false; // the receiver went away before handling it
    LRESULT result = 0;
    sched::Event replied{};
};

// Gives the sender its answer (once; later answers are ignored) and wakes it.
void AnswerSent(SentMessage& sent, LRESULT result, bool failed);

struct QueueTimer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    TIMERPROC proc = nullptr;
    LONGLONG period = 0;  // scheduler ticks
    LONGLONG due = 0;     // scheduler time of the next expiry
    bool expired = false; // a WM_TIMER is waiting to be taken
};

class ThreadQueue {
public:
    ThreadQueue(DWORD threadId, DWORD processId);
    ThreadQueue(const ThreadQueue&) = delete;
    ThreadQueue& operator=(const ThreadQueue&) = delete;

    // Records a change of the queue's content (QS_* bits) and wakes the thread if it waits.
    void Wake(DWORD bits);

    const DWORD threadId;
    const DWORD processId;

    std::deque<MSG> posted;
    std::deque<MSG> input;
    std::deque<std::shared_ptr<SentMessage>> incoming;
    // Sent messages being handled by this thread, innermost last.
    std::vector<std::shared_ptr<SentMessage>> handling;
    std::vector<QueueTimer> timers;
    bool quit = false;
    int quitCode = 0;
    bool ended = false; // the thread has ended: nothing more is delivered
    // QS_* bits of what arrived since the thread last looked (GetQueueStatus's low word).
    DWORD changed = 0;
    // Set at every change; the thread waits on it for messages.
    sched::Event wake{};
    // What GetMessageTime and GetMessagePos give: the last message taken.
    LONG messageTime = 0;
    DWORD messagePos = 0;
};

} // namespace platform::gui
