#include "platform/kernel/rtl_handles.h"

#include "platform/kernel/irql.h"
#include "platform/kernel/ob.h"
#include "platform/kernel/process.h"
#include "platform/kernel/verifier.h"

namespace platform::kernel {

HandleTable& KernelHandles() {
    return ProcessManager::System().Handles();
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
    const NTSTATUS status = ObCloseHandle(Handle, KernelMode);
    if (!NT_SUCCESS(status))
        platform::kernel::VerifierStop("INVALID_KERNEL_HANDLE",
                                       "ZwClose of handle %p, which is not open (closed twice?)",
                                       Handle);
    return status;
}
