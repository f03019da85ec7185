// The kernel handle table that registry-key and file handles of the Zw routines live in (the
// system process's table), ZwClose, and the IRQL rule every Zw routine follows.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/base/wintypes.h"
#include "platform/kernel/handle_table.h"
#include "platform/kernel/ntstatus.h"

// Closes a kernel handle, or from kernel code a handle of the calling process. A handle that
// is not open stops the machine.
NTSTATUS ZwClose(HANDLE Handle);

namespace platform::kernel {

// What a handle of the Zw registry and file routines refers to.
class HandleObject {
public:
    virtual ~HandleObject() = default;
    virtual const char* TypeName() const = 0;
};

// The system process's handle table: kernel handles.
HandleTable& KernelHandles();

// Looks a kernel handle up as an object of type T: STATUS_INVALID_HANDLE when it is not in
// the table, STATUS_OBJECT_TYPE_MISMATCH when it refers to something else.
template <typename T>
NTSTATUS ReferenceHandle(HANDLE handle, std::shared_ptr<T>* object,
                         ACCESS_MASK* granted = nullptr) {
    ObjectHeader* header = KernelHandles().Reference(handle, granted);
    if (header == nullptr)
        return STATUS_INVALID_HANDLE;
    std::shared_ptr<HandleObject> any = HostedObjectOf(header);
    Objects().Dereference(header);
    *object = std::dynamic_pointer_cast<T>(any);
    return *object ? STATUS_SUCCESS : STATUS_OBJECT_TYPE_MISMATCH;
}

// Registry and file routines run at PASSIVE_LEVEL only; anything else is a verifier stop.
void RequirePassiveLevel(const char* routine);

} // namespace platform::kernel
