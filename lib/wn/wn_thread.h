// A thread object that runs a callback interface, and member-function forwarders that let any
// object be a thread body. A WnThread is idle (no handle), running, or ended but not yet
// reaped; Start succeeds only when idle, and a successful Wait makes it idle again.
// Destroying a WnThread closes its handle without waiting: every owner stops its thread (by
// its own stop event) and waits for it before the object goes.
#pragma once

#include "lib/wn/wn_handle.h"

class WnThreadCallbackInterface {
public:
    // The thread body; its result is the thread's exit code.
    virtual DWORD ThreadCallback() = 0;

protected:
    ~WnThreadCallbackInterface() = default;
};

template <class T>
class WnThreadCallbackForwarderT : public WnThreadCallbackInterface {
public:
    using Member = DWORD (T::*)();

    WnThreadCallbackForwarderT() = default;
    // The owner binds the object and the member before the thread starts.
    void Bind(T* object, Member member) {
        object_ = object;
        member_ = member;
    }
    // Calls the bound member on the bound object; ERROR_INVALID_FUNCTION while unbound.
    DWORD ThreadCallback() override {
        if (object_ == nullptr || member_ == nullptr)
            return ERROR_INVALID_FUNCTION;
        return (object_->*member_)();
    }

private:
    T* object_ = nullptr;
    Member member_ = nullptr;
};

class WnThread : public WnHandle {
public:
    ~WnThread() override = default;

    // 0, ERROR_ALREADY_EXISTS (183) when a thread handle is held (running or not yet
    // reaped; nothing changes), or the error of the thread creation.
    DWORD Start(WnThreadCallbackInterface* callback, unsigned stackSize = 0,
                unsigned creationFlags = 0);
    // 0 at once without a thread. Otherwise waits: WAIT_TIMEOUT or WAIT_FAILED are returned
    // as they are and the handle stays; when the thread has ended its handle is closed and 0
    // returned.
    DWORD Wait(DWORD milliseconds = INFINITE);
    DWORD GetThreadId() const { return threadId_; }

    static unsigned ThreadProc(void* argument);

private:
    DWORD threadId_ = 0;
};
