#include "platform/kernel/ob_native.h"

#include <string>

#include "platform/kernel/event.h"
#include "platform/kernel/faults.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/mutex.h"
#include "platform/kernel/object_namespace.h"
#include "platform/kernel/process.h"
#include "platform/kernel/section.h"
#include "platform/kernel/semaphore.h"
#include "platform/kernel/wait.h"

namespace platform::kernel {
extern OBJECT_TYPE EventObjectType;
extern OBJECT_TYPE MutantObjectType;
extern OBJECT_TYPE SemaphoreObjectType;
} // namespace platform::kernel

using namespace platform::kernel;

namespace {

// Native services called by a kernel thread act with kernel-mode rules.
KPROCESSOR_MODE CallerMode() {
    return PsGetCurrentProcess()->IsSystem() ? KernelMode : UserMode;
}

NTSTATUS NameOf(const OBJECT_ATTRIBUTES* attributes, std::u16string* name) {
    name->clear();
    if (attributes == nullptr || attributes->ObjectName == nullptr)
        return STATUS_SUCCESS;
    if (attributes->RootDirectory != nullptr)
        return STATUS_INVALID_PARAMETER;
    const WCHAR* chars;
    std::size_t count;
    if (!CountedView(attributes->ObjectName, &chars, &count))
        return STATUS_OBJECT_NAME_INVALID;
    name->assign(chars, count);
    return STATUS_SUCCESS;
}

// Opens a handle to a new object of `type` (its body prepared by `init`), named when the
// attributes carry a name; an existing object of that name is opened instead with OBJ_OPENIF.
template <typename Init>
NTSTATUS CreateObject(PHANDLE handle, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes,
                      OBJECT_TYPE* type, SIZE_T size, Init init) {
    if (ShouldFail(FaultSite::ObjectCreation, type->Name))
        return STATUS_INSUFFICIENT_RESOURCES;
    std::u16string name;
    NTSTATUS status = NameOf(attributes, &name);
    if (!NT_SUCCESS(status))
        return status;
    ObjectNamespace* names = CurrentNamespace();
    if (!name.empty() && names == nullptr)
        return STATUS_OBJECT_PATH_NOT_FOUND;
    PVOID body = Objects().Create(type, size);
    status = init(body);
    ObjectHeader* header = Objects().Find(body);
    if (!NT_SUCCESS(status)) {
        Objects().Dereference(header);
        return status;
    }
    Process& process = *PsGetCurrentProcess();
    const ACCESS_MASK granted = MapGenericAccess(type, access);
    HANDLE created = process.Handles().Insert(header, granted);
    Objects().Dereference(header); // the handle keeps it
    if (name.empty()) {
        *handle = created;
        return STATUS_SUCCESS;
    }
    ObjectHeader* existing = nullptr;
    status = names->Insert(name, header, false, &existing);
    if (status != STATUS_OBJECT_NAME_COLLISION) {
        if (!NT_SUCCESS(status)) {
            CloseObjectHandle(&process, process.Handles().Remove(created));
            return status;
        }
        *handle = created;
        return STATUS_SUCCESS;
    }
    CloseObjectHandle(&process, process.Handles().Remove(created));
    if (existing == nullptr)
        return STATUS_OBJECT_TYPE_MISMATCH;
    if (existing->type != type || (attributes->Attributes & OBJ_OPENIF) == 0) {
        status =
            existing->type != type ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_OBJECT_NAME_COLLISION;
        Objects().Dereference(existing);
        return status;
    }
    *handle = process.Handles().Insert(existing, granted);
    Objects().Dereference(existing);
    return STATUS_OBJECT_NAME_EXISTS;
}

NTSTATUS OpenObject(PHANDLE handle, ACCESS_MASK access, const OBJECT_ATTRIBUTES* attributes,
                    OBJECT_TYPE* type) {
    std::u16string name;
    NTSTATUS status = NameOf(attributes, &name);
    if (!NT_SUCCESS(status))
        return status;
    if (name.empty())
        return STATUS_OBJECT_NAME_INVALID;
    ObjectNamespace* names = CurrentNamespace();
    if (names == nullptr)
        return STATUS_OBJECT_PATH_NOT_FOUND;
    ObjectHeader* object = nullptr;
    std::u16string rest;
    status = names->Lookup(name, &object, &rest);
    if (!NT_SUCCESS(status))
        return status;
    if (object->type != type || !rest.empty()) {
        Objects().Dereference(object);
        return rest.empty() ? STATUS_OBJECT_TYPE_MISMATCH : STATUS_OBJECT_NAME_NOT_FOUND;
    }
    *handle = PsGetCurrentProcess()->Handles().Insert(object, MapGenericAccess(type, access));
    Objects().Dereference(object);
    return STATUS_SUCCESS;
}

// Runs `use` on the body behind a user handle of `type` with `access`.
template <typename Use>
NTSTATUS WithObject(HANDLE handle, ACCESS_MASK access, OBJECT_TYPE* type, Use use) {
    ObjectHeader* object = nullptr;
    NTSTATUS status = ReferenceByHandle(handle, access, type, CallerMode(), &object);
    if (!NT_SUCCESS(status))
        return status;
    status = use(object->body);
    Objects().Dereference(object);
    return status;
}

} // namespace

NTSTATUS NtCreateEvent(PHANDLE EventHandle, ACCESS_MASK DesiredAccess,
                       POBJECT_ATTRIBUTES ObjectAttributes, EVENT_TYPE EventType,
                       BOOLEAN InitialState) {
    if (EventType != NotificationEvent && EventType != SynchronizationEvent)
        return STATUS_INVALID_PARAMETER;
    return CreateObject(EventHandle, DesiredAccess, ObjectAttributes, &EventObjectType,
                        sizeof(KEVENT), [&](PVOID body) {
                            KeInitializeEvent(static_cast<PKEVENT>(body), EventType, InitialState);
                            return STATUS_SUCCESS;
                        });
}

NTSTATUS NtOpenEvent(PHANDLE EventHandle, ACCESS_MASK DesiredAccess,
                     POBJECT_ATTRIBUTES ObjectAttributes) {
    return OpenObject(EventHandle, DesiredAccess, ObjectAttributes, &EventObjectType);
}

NTSTATUS NtSetEvent(HANDLE EventHandle, PLONG PreviousState) {
    return WithObject(EventHandle, EVENT_MODIFY_STATE, &EventObjectType, [&](PVOID body) {
        const LONG previous = KeSetEvent(static_cast<PKEVENT>(body), 0, FALSE);
        if (PreviousState != nullptr)
            *PreviousState = previous;
        return STATUS_SUCCESS;
    });
}

NTSTATUS NtResetEvent(HANDLE EventHandle, PLONG PreviousState) {
    return WithObject(EventHandle, EVENT_MODIFY_STATE, &EventObjectType, [&](PVOID body) {
        const LONG previous = KeResetEvent(static_cast<PKEVENT>(body));
        if (PreviousState != nullptr)
            *PreviousState = previous;
        return STATUS_SUCCESS;
    });
}

NTSTATUS NtCreateMutant(PHANDLE MutantHandle, ACCESS_MASK DesiredAccess,
                        POBJECT_ATTRIBUTES ObjectAttributes, BOOLEAN InitialOwner) {
    return CreateObject(MutantHandle, DesiredAccess, ObjectAttributes, &MutantObjectType,
                        sizeof(KMUTANT), [&](PVOID body) {
                            // A user mutant: a thread ending while it holds one abandons it.
                            auto* mutant = static_cast<PKMUTEX>(body);
                            platform::sched::InitializeMutant(mutant);
                            if (InitialOwner) {
                                LARGE_INTEGER poll{};
                                KeWaitForSingleObject(mutant, UserRequest, KernelMode, FALSE, &poll);
                            }
                            return STATUS_SUCCESS;
                        });
}

NTSTATUS NtOpenMutant(PHANDLE MutantHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes) {
    return OpenObject(MutantHandle, DesiredAccess, ObjectAttributes, &MutantObjectType);
}

NTSTATUS NtReleaseMutant(HANDLE MutantHandle, PLONG PreviousCount) {
    return WithObject(MutantHandle, 0, &MutantObjectType, [&](PVOID body) {
        LONG previous = 0;
        if (!CurrentScheduler().ReleaseMutant(static_cast<PKMUTEX>(body), &previous))
            return STATUS_MUTANT_NOT_OWNED;
        if (PreviousCount != nullptr)
            *PreviousCount = previous;
        return STATUS_SUCCESS;
    });
}

NTSTATUS NtCreateSemaphore(PHANDLE SemaphoreHandle, ACCESS_MASK DesiredAccess,
                           POBJECT_ATTRIBUTES ObjectAttributes, LONG InitialCount,
                           LONG MaximumCount) {
    if (MaximumCount <= 0 || InitialCount < 0 || InitialCount > MaximumCount)
        return STATUS_INVALID_PARAMETER;
    return CreateObject(SemaphoreHandle, DesiredAccess, ObjectAttributes, &SemaphoreObjectType,
                        sizeof(KSEMAPHORE), [&](PVOID body) {
                            KeInitializeSemaphore(static_cast<PKSEMAPHORE>(body), InitialCount,
                                                  MaximumCount);
                            return STATUS_SUCCESS;
                        });
}

NTSTATUS NtOpenSemaphore(PHANDLE SemaphoreHandle, ACCESS_MASK DesiredAccess,
                         POBJECT_ATTRIBUTES ObjectAttributes) {
    return OpenObject(SemaphoreHandle, DesiredAccess, ObjectAttributes, &SemaphoreObjectType);
}

NTSTATUS NtReleaseSemaphore(HANDLE SemaphoreHandle, LONG ReleaseCount, PLONG PreviousCount) {
    if (ReleaseCount <= 0)
        return STATUS_INVALID_PARAMETER;
    return WithObject(SemaphoreHandle, SEMAPHORE_MODIFY_STATE, &SemaphoreObjectType,
                      [&](PVOID body) {
                          LONG previous = 0;
                          if (!CurrentScheduler().ReleaseSemaphore(static_cast<PKSEMAPHORE>(body),
                                                                   ReleaseCount, &previous))
                              return STATUS_SEMAPHORE_LIMIT_EXCEEDED;
                          if (PreviousCount != nullptr)
                              *PreviousCount = previous;
                          return STATUS_SUCCESS;
                      });
}

NTSTATUS NtWaitForSingleObject(HANDLE Handle, BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    return NtWaitForMultipleObjects(1, &Handle, WaitAny, Alertable, Timeout);
}

NTSTATUS NtWaitForMultipleObjects(ULONG Count, const HANDLE Handles[], WAIT_TYPE WaitType,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout) {
    if (Count == 0 || Count > MAXIMUM_WAIT_OBJECTS)
        return STATUS_INVALID_PARAMETER;
    ObjectHeader* objects[MAXIMUM_WAIT_OBJECTS];
    PVOID waitables[MAXIMUM_WAIT_OBJECTS];
    NTSTATUS status = STATUS_SUCCESS;
    ULONG referenced = 0;
    for (; referenced < Count; ++referenced) {
        status = ReferenceByHandle(Handles[referenced], SYNCHRONIZE, nullptr, CallerMode(),
                                   &objects[referenced]);
        if (!NT_SUCCESS(status))
            break;
        ObjectHeader* object = objects[referenced];
        if (object->type->Waitable == nullptr) {
            status = STATUS_OBJECT_TYPE_MISMATCH;
            ++referenced;
            break;
        }
        waitables[referenced] = object->type->Waitable(object->body);
    }
    if (NT_SUCCESS(status)) {
        KWAIT_BLOCK blocks[MAXIMUM_WAIT_OBJECTS];
        status = KeWaitForMultipleObjects(Count, waitables, WaitType, UserRequest, UserMode,
                                          Alertable, Timeout, blocks);
    }
    for (ULONG i = 0; i < referenced; ++i)
        Objects().Dereference(objects[i]);
    return status;
}

NTSTATUS NtClose(HANDLE Handle) {
    return ObCloseHandle(Handle, CallerMode());
}

NTSTATUS NtDuplicateObject(HANDLE SourceProcessHandle, HANDLE SourceHandle,
                           HANDLE TargetProcessHandle, PHANDLE TargetHandle,
                           ACCESS_MASK DesiredAccess, ULONG HandleAttributes, ULONG Options) {
    PVOID source = nullptr;
    NTSTATUS status = ObReferenceObjectByHandle(SourceProcessHandle, PROCESS_DUP_HANDLE,
                                                *PsProcessType, CallerMode(), &source, nullptr);
    if (!NT_SUCCESS(status))
        return status;
    auto* sourceProcess = static_cast<PEPROCESS>(source);
    ACCESS_MASK granted = 0;
    ObjectHeader* object = sourceProcess->Handles().Reference(SourceHandle, &granted);
    if (object == nullptr) {
        ObDereferenceObject(sourceProcess);
        return STATUS_INVALID_HANDLE;
    }
    if (TargetHandle != nullptr) {
        PVOID target = nullptr;
        status = ObReferenceObjectByHandle(TargetProcessHandle, PROCESS_DUP_HANDLE, *PsProcessType,
                                           CallerMode(), &target, nullptr);
        if (NT_SUCCESS(status)) {
            const ACCESS_MASK access = (Options & DUPLICATE_SAME_ACCESS)
                                           ? granted
                                           : MapGenericAccess(object->type, DesiredAccess);
            *TargetHandle = static_cast<PEPROCESS>(target)->Handles().Insert(
                object, access, HandleAttributes & OBJ_INHERIT);
            ObDereferenceObject(target);
        }
    }
    Objects().Dereference(object);
    if (Options & DUPLICATE_CLOSE_SOURCE)
        if (ObjectHeader* closing = sourceProcess->Handles().Remove(SourceHandle))
            CloseObjectHandle(sourceProcess, closing);
    ObDereferenceObject(sourceProcess);
    return status;
}

NTSTATUS NtCreateSection(PHANDLE SectionHandle, ACCESS_MASK DesiredAccess,
                         POBJECT_ATTRIBUTES ObjectAttributes, PLARGE_INTEGER MaximumSize,
                         ULONG SectionPageProtection, ULONG AllocationAttributes,
                         HANDLE FileHandle) {
    if (FileHandle != nullptr)
        return STATUS_NOT_SUPPORTED;
    if (MaximumSize == nullptr || MaximumSize->QuadPart <= 0)
        return STATUS_INVALID_PARAMETER;
    if (SectionPageProtection != PAGE_READWRITE && SectionPageProtection != PAGE_READONLY)
        return STATUS_INVALID_PAGE_PROTECTION;
    const auto size = static_cast<SIZE_T>(MaximumSize->QuadPart);
    return CreateObject(SectionHandle, DesiredAccess, ObjectAttributes, &SectionObjectType,
                        sizeof(SectionBody), [&](PVOID body) {
                            return InitializeSection(body, size, SectionPageProtection);
                        });
}

NTSTATUS NtOpenSection(PHANDLE SectionHandle, ACCESS_MASK DesiredAccess,
                       POBJECT_ATTRIBUTES ObjectAttributes) {
    return OpenObject(SectionHandle, DesiredAccess, ObjectAttributes, &SectionObjectType);
}
