#include "platform/kernel/rtl_handles.h"

#include "platform/kernel/irql.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {
namespace {
// Kernel handles have the top bit set; the low two bits are always clear.
constexpr ULONG_PTR kKernelHandleBase = 0xFFFFFFFF80000000ull;
} // namespace

HANDLE HandleTable::Insert(std::shared_ptr<HandleObject> object, ACCESS_MASK granted) {
    std::lock_guard lock(mutex_);
    const ULONG_PTR value = kKernelHandleBase + 4 * next_++;
    entries_.emplace(value, Entry{std::move(object), granted});
    return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<HandleObject> HandleTable::Lookup(HANDLE handle, ACCESS_MASK* granted) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == entries_.end())
        return nullptr;
    if (granted != nullptr)
        *granted = it->second.granted;
    return it->second.object;
}

bool HandleTable::Close(HANDLE handle) {
    std::shared_ptr<HandleObject> last; // released outside the lock
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == entries_.end())
        return false;
    last = std::move(it->second.object);
    entries_.erase(it);
    return true;
}

std::size_t HandleTable::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

HandleTable& KernelHandles() {
    static HandleTable table;
    return table;
}

void RequirePassiveLevel(const char* routine) {
    const KIRQL irql = KeGetCurrentIrql();
    if (irql != PASSIVE_LEVEL)
        VerifierStop("IrqlZwPassive", "%s called at IRQL %u; it must be called at PASSIVE_LEVEL",
                     routine, irql);
}

} // namespace platform::kernel

NTSTATUS ZwClose(HANDLE Handle) {
    platform::kernel::RequirePassiveLevel("ZwClose");
    if (!platform::kernel::KernelHandles().Close(Handle))
        platform::kernel::VerifierStop("INVALID_KERNEL_HANDLE",
                                       "ZwClose of handle %p, which is not open (closed twice?)",
                                       Handle);
    return STATUS_SUCCESS;
}
