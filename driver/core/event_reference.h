// A kernel event object referenced from a user-mode handle.
#pragma once

#include "platform/kernel/wdm.h"

class EventReference {
public:
    EventReference() = default;
    ~EventReference() { Release(); }
    EventReference(const EventReference&) = delete;
    EventReference& operator=(const EventReference&) = delete;

    // Releases a held reference, then references the handle's event with the access rights
    // of the user-mode caller; STATUS_INVALID_HANDLE when that fails (nothing is held then).
    NTSTATUS Set(HANDLE userHandle);
    void Release();
    // Signals the event (priority increment 8, no wait); false when none is held.
    bool Signal();
    // Resets the event to not signalled (nothing when none is held).
    void Clear();
    bool Held() const { return event_ != nullptr; }

private:
    PKEVENT event_ = nullptr;
};
