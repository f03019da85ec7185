// The kernel handle table that registry-key and file handles live in, ZwClose, and the IRQL
// rule every Zw routine follows. Handle values look like kernel handles (high bit set) and
// are never reused, so a handle closed twice is always caught.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/base/wintypes.h"
#include "platform/kernel/ntstatus.h"

NTSTATUS ZwClose(HANDLE Handle);

namespace platform::kernel {

// What a handle refers to.
class HandleObject {
public:
    virtual ~HandleObject() = default;
    virtual const char* TypeName() const = 0;
};

class HandleTable {
public:
    HANDLE Insert(std::shared_ptr<HandleObject> object, ACCESS_MASK granted);
    // The object and its granted access; null when the handle is not in the table.
    std::shared_ptr<HandleObject> Lookup(HANDLE handle, ACCESS_MASK* granted = nullptr) const;
    // False when the handle is not in the table.
    bool Close(HANDLE handle);
    std::size_t Count() const;

private:
    struct Entry {
        std::shared_ptr<HandleObject> object;
        ACCESS_MASK granted;
    };
    mutable std::mutex mutex_;
    std::unordered_map<ULONG_PTR, Entry> entries_;
    ULONG_PTR next_ = 1;
};

HandleTable& KernelHandles();

// Looks a handle up as an object of type T: STATUS_INVALID_HANDLE when it is not in the
// table, STATUS_OBJECT_TYPE_MISMATCH when it refers to something else.
template <typename T>
NTSTATUS ReferenceHandle(HANDLE handle, std::shared_ptr<T>* object,
                         ACCESS_MASK* granted = nullptr) {
    auto any = KernelHandles().Lookup(handle, granted);
    if (!any)
        return STATUS_INVALID_HANDLE;
    *object = std::dynamic_pointer_cast<T>(any);
    return *object ? STATUS_SUCCESS : STATUS_OBJECT_TYPE_MISMATCH;
}

// Registry and file routines run at PASSIVE_LEVEL only; anything else is a verifier stop.
void RequirePassiveLevel(const char* routine);

} // namespace platform::kernel
