// A process's handle table. Each handle holds one handle count and one reference of its
// object and the access it was granted. Values are never reused, so a handle closed twice
// is always caught: kernel handles (the system process's table) have the top bit set,
// user handles are small multiples of 4 (they survive a 32-bit process's sign extension).
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/kernel/object_manager.h"

namespace platform::kernel {

class HandleObject;

class HandleTable {
public:
    explicit HandleTable(bool kernel) : kernel_(kernel) {}
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    bool IsKernel() const { return kernel_; }
    // Whether a value has the form of a kernel handle.
    static bool IsKernelHandle(HANDLE handle);

    // A new handle to the object (which gains a handle and a reference).
    HANDLE Insert(ObjectHeader* object, ACCESS_MASK granted, ULONG attributes = 0);
    // A new handle to a registry key or file of the Zw routines.
    HANDLE Insert(std::shared_ptr<HandleObject> object, ACCESS_MASK granted);
    // The handle's object, referenced (the caller dereferences it), or null.
    ObjectHeader* Reference(HANDLE handle, ACCESS_MASK* granted = nullptr,
                            ULONG* attributes = nullptr) const;
    // Takes the handle out of the table and returns its object, still holding the handle's
    // count and reference (CloseObjectHandle releases them); null when it is not in the table.
    ObjectHeader* Remove(HANDLE handle);
    std::vector<HANDLE> Handles() const;
    std::size_t Count() const;

private:
    struct Entry {
        ObjectHeader* object;
        ACCESS_MASK granted;
        ULONG attributes;
    };
    const bool kernel_;
    mutable std::mutex mutex_;
    std::unordered_map<ULONG_PTR, Entry> entries_;
    ULONG_PTR next_ = 1;
};

// The HandleObject an object of the Zw routines holds, or null for any other object.
std::shared_ptr<HandleObject> HostedObjectOf(const ObjectHeader* object);

// The object behind a handle as a caller in `mode` sees it (the rules of
// ObReferenceObjectByHandle), referenced for the caller.
NTSTATUS ReferenceByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE type,
                           KPROCESSOR_MODE mode, ObjectHeader** object,
                           ACCESS_MASK* granted = nullptr, ULONG* attributes = nullptr);

// Releases a handle taken out of a table of `process`: the type's Close procedure runs (with
// the handles left on the object), a temporary name goes with the last handle, and the
// handle's reference is dropped. PASSIVE_LEVEL.
void CloseObjectHandle(PEPROCESS process, ObjectHeader* object);

} // namespace platform::kernel
