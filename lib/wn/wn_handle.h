// Objects that own one kernel object handle and close it in their destructor. A handle member
// is either null or a handle the object owns; copying is not supported. The owner of an event
// or a mutex creates it (CreateEventW, CreateMutexW) and stores the handle with Set, which
// closes a handle held before.
#pragma once

#include "platform/win32/windows.h"

class WnHandle {
public:
    WnHandle() = default;
    explicit WnHandle(HANDLE handle) : handle_(handle) {}
    virtual ~WnHandle() { Close(); }
    WnHandle(const WnHandle&) = delete;
    WnHandle& operator=(const WnHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool IsNull() const { return handle_ == nullptr; }
    // Takes ownership of `handle` (null: none), closing the one held before.
    void Set(HANDLE handle) {
        Close();
        handle_ = handle;
    }
    // Closes a held handle; a failing CloseHandle is read and otherwise ignored.
    void Close() {
        if (handle_ == nullptr)
            return;
        if (!CloseHandle(handle_))
            (void)GetLastError();
        handle_ = nullptr;
    }

private:
    HANDLE handle_ = nullptr;
};

class WnEvent : public WnHandle {
public:
    ~WnEvent() override = default;
};

class WnMutex : public WnHandle {
public:
    ~WnMutex() override = default;
};
