#include "driver/core/event_reference.h"

NTSTATUS EventReference::Set(HANDLE userHandle) {
    Release();
    PVOID object = nullptr;
    const NTSTATUS status = ObReferenceObjectByHandle(
        userHandle, EVENT_ALL_ACCESS, *ExEventObjectType, UserMode, &object, nullptr);
    if (!NT_SUCCESS(status))
        return STATUS_INVALID_HANDLE;
    event_ = static_cast<PKEVENT>(object);
    return STATUS_SUCCESS;
}

void EventReference::Release() {
    if (event_ != nullptr)
        ObDereferenceObject(event_);
    event_ = nullptr;
}

bool EventReference::Signal() {
    if (event_ == nullptr)
        return false;
    KeSetEvent(event_, IO_SOUND_INCREMENT, FALSE);
    return true;
}

void EventReference::Clear() {
    if (event_ != nullptr)
        KeClearEvent(event_);
}
