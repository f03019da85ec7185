// The Ob routines drivers call, and the event, mutant and semaphore object types.
#include "platform/kernel/ob.h"

#include "platform/kernel/faults.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/object_manager.h"
#include "platform/kernel/process.h"
#include "platform/kernel/rtl_handles.h"
#include "platform/kernel/verifier.h"
#include "platform/kernel/wait.h"

namespace platform::kernel {
namespace {

DISPATCHER_HEADER* HeaderWaitable(PVOID object) {
    return static_cast<DISPATCHER_HEADER*>(object);
}

// A mutant object held by a thread when its last reference goes leaves that thread's list.
void DeleteMutant(PVOID object) {
    CurrentScheduler().RundownMutant(static_cast<PKMUTEX>(object));
}

} // namespace

OBJECT_TYPE EventObjectType = {
    "Event",
    EVENT_ALL_ACCESS,
    {STANDARD_RIGHTS_READ | EVENT_QUERY_STATE, STANDARD_RIGHTS_WRITE | EVENT_MODIFY_STATE,
     STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, EVENT_ALL_ACCESS},
    nullptr,
    nullptr,
    HeaderWaitable,
};

OBJECT_TYPE MutantObjectType = {
    "Mutant",
    MUTANT_ALL_ACCESS,
    {STANDARD_RIGHTS_READ | MUTANT_QUERY_STATE, STANDARD_RIGHTS_WRITE,
     STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, MUTANT_ALL_ACCESS},
    nullptr,
    DeleteMutant,
    HeaderWaitable,
};

OBJECT_TYPE SemaphoreObjectType = {
    "Semaphore",
    SEMAPHORE_ALL_ACCESS,
    {STANDARD_RIGHTS_READ | SEMAPHORE_QUERY_STATE, STANDARD_RIGHTS_WRITE | SEMAPHORE_MODIFY_STATE,
     STANDARD_RIGHTS_EXECUTE | SYNCHRONIZE, SEMAPHORE_ALL_ACCESS},
    nullptr,
    nullptr,
    HeaderWaitable,
};

namespace {
POBJECT_TYPE gEventType = &EventObjectType;
POBJECT_TYPE gMutantType = &MutantObjectType;
POBJECT_TYPE gSemaphoreType = &SemaphoreObjectType;
} // namespace

NTSTATUS ReferenceByHandle(HANDLE handle, ACCESS_MASK desiredAccess, POBJECT_TYPE type,
                           KPROCESSOR_MODE mode, ObjectHeader** object, ACCESS_MASK* granted,
                           ULONG* attributes) {
    if (ShouldFail(FaultSite::HandleReference))
        return STATUS_INVALID_HANDLE;
    ObjectHeader* header = nullptr;
    ACCESS_MASK access = 0;
    ULONG handleAttributes = 0;
    if (handle == NtCurrentProcess()) {
        header = Objects().Find(PsGetCurrentProcess());
        if (header != nullptr)
            Objects().Reference(header);
        access = PROCESS_ALL_ACCESS;
    } else if (handle == NtCurrentThread()) {
        header = Objects().Find(KeGetCurrentThread());
        if (header != nullptr)
            Objects().Reference(header);
        access = THREAD_ALL_ACCESS;
    } else if (HandleTable::IsKernelHandle(handle)) {
        if (mode != KernelMode)
            return STATUS_INVALID_HANDLE;
        header = KernelHandles().Reference(handle, &access, &handleAttributes);
    } else {
        header = PsGetCurrentProcess()->Handles().Reference(handle, &access, &handleAttributes);
    }
    if (header == nullptr)
        return STATUS_INVALID_HANDLE;
    if (type != nullptr && header->type != type) {
        Objects().Dereference(header);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    if (mode != KernelMode) {
        const ACCESS_MASK needed = MapGenericAccess(header->type, desiredAccess);
        if ((access & needed) != needed) {
            Objects().Dereference(header);
            return STATUS_ACCESS_DENIED;
        }
    }
    *object = header;
    if (granted != nullptr)
        *granted = access;
    if (attributes != nullptr)
        *attributes = handleAttributes;
    return STATUS_SUCCESS;
}

} // namespace platform::kernel

using namespace platform::kernel;

POBJECT_TYPE* ExEventObjectType = &gEventType;
POBJECT_TYPE* ExMutantObjectType = &gMutantType;
POBJECT_TYPE* ExSemaphoreObjectType = &gSemaphoreType;

LONG_PTR ObfReferenceObject(PVOID Object) {
    return Objects().Reference(ObjectOf(Object, "ObReferenceObject"));
}

LONG_PTR ObfDereferenceObject(PVOID Object) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "ObDereferenceObject at IRQL %u",
                     KeGetCurrentIrql());
    return Objects().Dereference(ObjectOf(Object, "ObDereferenceObject"));
}

NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess,
                                   POBJECT_TYPE ObjectType, KPROCESSOR_MODE AccessMode,
                                   PVOID* Object, POBJECT_HANDLE_INFORMATION HandleInformation) {
    if (KeGetCurrentIrql() > APC_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "ObReferenceObjectByHandle at IRQL %u",
                     KeGetCurrentIrql());
    ObjectHeader* header = nullptr;
    ACCESS_MASK granted = 0;
    ULONG attributes = 0;
    const NTSTATUS status = ReferenceByHandle(Handle, DesiredAccess, ObjectType, AccessMode,
                                              &header, &granted, &attributes);
    if (!NT_SUCCESS(status)) {
        *Object = nullptr;
        return status;
    }
    *Object = header->body;
    if (HandleInformation != nullptr) {
        HandleInformation->GrantedAccess = granted;
        HandleInformation->HandleAttributes = attributes;
    }
    return STATUS_SUCCESS;
}

NTSTATUS ObReferenceObjectByPointer(PVOID Object, ACCESS_MASK, POBJECT_TYPE ObjectType,
                                    KPROCESSOR_MODE) {
    ObjectHeader* header = ObjectOf(Object, "ObReferenceObjectByPointer");
    if (ObjectType != nullptr && header->type != ObjectType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    Objects().Reference(header);
    return STATUS_SUCCESS;
}

NTSTATUS ObOpenObjectByPointer(PVOID Object, ULONG HandleAttributes, PVOID,
                               ACCESS_MASK DesiredAccess, POBJECT_TYPE ObjectType,
                               KPROCESSOR_MODE AccessMode, PHANDLE Handle) {
    ObjectHeader* header = ObjectOf(Object, "ObOpenObjectByPointer");
    if (ObjectType != nullptr && header->type != ObjectType)
        return STATUS_OBJECT_TYPE_MISMATCH;
    HandleTable& table = (HandleAttributes & OBJ_KERNEL_HANDLE) != 0 && AccessMode == KernelMode
                             ? KernelHandles()
                             : PsGetCurrentProcess()->Handles();
    *Handle = table.Insert(header, MapGenericAccess(header->type, DesiredAccess),
                           HandleAttributes & OBJ_INHERIT);
    return STATUS_SUCCESS;
}

NTSTATUS ObCloseHandle(HANDLE Handle, KPROCESSOR_MODE PreviousMode) {
    if (KeGetCurrentIrql() != PASSIVE_LEVEL)
        VerifierStop("IRQL_NOT_LESS_OR_EQUAL", "ObCloseHandle at IRQL %u", KeGetCurrentIrql());
    const bool kernelHandle = HandleTable::IsKernelHandle(Handle);
    if (kernelHandle && PreviousMode != KernelMode)
        return STATUS_INVALID_HANDLE;
    Process& owner = kernelHandle ? ProcessManager::System() : *PsGetCurrentProcess();
    ObjectHeader* object = owner.Handles().Remove(Handle);
    if (object == nullptr)
        return STATUS_INVALID_HANDLE;
    CloseObjectHandle(&owner, object);
    return STATUS_SUCCESS;
}
