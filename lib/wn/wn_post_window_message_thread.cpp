#include "lib/wn/wn_post_window_message_thread.h"

WnPostWindowMessageThread::WnPostWindowMessageThread() {
    stop_.Set(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (stop_.IsNull())
        stopError_ = GetLastError();
}

DWORD WnPostWindowMessageThread::Start(HWND window, HANDLE signal, UINT message) {
    if (stop_.IsNull())
        return stopError_ != ERROR_SUCCESS ? stopError_ : ERROR_INVALID_HANDLE;
    if (!thread_.IsNull())
        return ERROR_ALREADY_EXISTS;
    window_ = window;
    signal_ = signal;
    message_ = message;
    return thread_.Start(this);
}

DWORD WnPostWindowMessageThread::Stop() {
    if (!stop_.IsNull())
        SetEvent(stop_.Get());
    return thread_.Wait(INFINITE);
}

DWORD WnPostWindowMessageThread::ThreadCallback() {
    const HANDLE handles[2] = {stop_.Get(), signal_};
    for (;;) {
        switch (WaitForMultipleObjects(2, handles, FALSE, INFINITE)) {
        case WAIT_OBJECT_0:
            return ERROR_SUCCESS;
        case WAIT_OBJECT_0 + 1:
            PostMessageW(window_, message_, 0, 0);
            break;
        case WAIT_FAILED:
            return GetLastError();
        default:
            return ERROR_SUCCESS;
        }
    }
}
