// A small thread that turns an event into window messages: each time the signal event is set
// it posts the message to the window. The signal being auto-reset, one message can stand for
// several signals; the message's handler reads until its queue is empty.
#pragma once

#include "lib/wn/wn_thread.h"
#include "platform/gui/winuser.h"

class WnPostWindowMessageThread : public WnThreadCallbackInterface {
public:
    // Creates the stop event (auto-reset); a failure leaves it null and makes Start fail.
    WnPostWindowMessageThread();
    // Closes the stop event and the thread handle without stopping the thread: the owner
    // calls Stop first.
    virtual ~WnPostWindowMessageThread() = default;
    WnPostWindowMessageThread(const WnPostWindowMessageThread&) = delete;
    WnPostWindowMessageThread& operator=(const WnPostWindowMessageThread&) = delete;

    // Starts the thread for the window, the signal event (the caller's, valid until Stop has
    // returned) and the message: 0; ERROR_ALREADY_EXISTS (183) while a thread runs, which then
    // keeps its window, event and message; the stop event's creation error when it has none.
    DWORD Start(HWND window, HANDLE signal, UINT message);
    // Sets the stop event and waits for the thread without limit; the wait's result.
    DWORD Stop();

    // Waits on {stop, signal}: stop ends the thread, a signal posts the message. A wait that
    // fails ends the thread with its error (it would fail again at once).
    DWORD ThreadCallback() override;

private:
    WnThread thread_;
    HWND window_ = nullptr;
    HANDLE signal_ = nullptr;
    WnEvent stop_;
    DWORD stopError_ = ERROR_SUCCESS;
    UINT message_ = WM_NULL;
};
