// Shared by the Win32 routines that work on object handles: the caller's processor mode and
// a referenced object behind a handle, released at the end of its scope.
#pragma once

#include "platform/kernel/ob.h"
#include "platform/kernel/process.h"
#include "platform/win32/errhandlingapi.h"

namespace platform::win32 {

// User mode for a program's thread; kernel mode for a kernel thread or a test's own thread,
// whose handles are kernel handles.
inline KPROCESSOR_MODE CallerMode() {
    return PsGetCurrentProcess()->IsSystem() ? KernelMode : UserMode;
}

template <typename T>
class ObjectReference {
public:
    // On failure the last error is set and Get() is null.
    ObjectReference(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type) {
        PVOID object = nullptr;
        const NTSTATUS status =
            ObReferenceObjectByHandle(handle, access, type, CallerMode(), &object, nullptr);
        if (!NT_SUCCESS(status)) {
            SetLastNtStatus(status);
            return;
        }
        object_ = static_cast<T*>(object);
    }
    ~ObjectReference() {
        if (object_ != nullptr)
            ObDereferenceObject(object_);
    }
    ObjectReference(const ObjectReference&) = delete;
    ObjectReference& operator=(const ObjectReference&) = delete;

    T* Get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    T* object_ = nullptr;
};

} // namespace platform::win32
