// Sections backed by shared-memory files, and their views in user processes.
#include "platform/kernel/section.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>

#include "platform/kernel/handle_table.h"
#include "platform/kernel/object_manager.h"
#include "platform/kernel/process.h"

namespace platform::kernel {
namespace {

void DeleteSection(PVOID object) {
    auto* section = static_cast<SectionBody*>(object);
    if (section->fd >= 0)
        close(section->fd);
    section->fd = -1;
}

// The views of every process, by base address, with the process that mapped them.
std::mutex gViewsMutex;
std::map<std::uintptr_t, PEPROCESS> gViews;

} // namespace

OBJECT_TYPE SectionObjectType = {
    "Section",
    SECTION_ALL_ACCESS,
    {STANDARD_RIGHTS_READ | SECTION_QUERY | SECTION_MAP_READ,
     STANDARD_RIGHTS_WRITE | SECTION_MAP_WRITE, STANDARD_RIGHTS_EXECUTE | SECTION_MAP_EXECUTE,
     SECTION_ALL_ACCESS},
    nullptr,
    DeleteSection,
    nullptr,
};

NTSTATUS InitializeSection(PVOID body, SIZE_T size, ULONG protect) {
    auto* section = static_cast<SectionBody*>(body);
    section->fd = memfd_create("qx-section", MFD_CLOEXEC);
    if (section->fd < 0)
        return STATUS_NO_MEMORY;
    if (ftruncate(section->fd, static_cast<off_t>(size)) != 0) {
        close(section->fd);
        section->fd = -1;
        return STATUS_NO_MEMORY;
    }
    section->size = size;
    section->protect = protect;
    return STATUS_SUCCESS;
}

} // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS NtMapViewOfSection(HANDLE SectionHandle, HANDLE ProcessHandle, PVOID* BaseAddress,
                            ULONG_PTR ZeroBits, SIZE_T CommitSize, PLARGE_INTEGER SectionOffset,
                            PSIZE_T ViewSize, SECTION_INHERIT InheritDisposition,
                            ULONG AllocationType, ULONG Win32Protect) {
    if (ProcessHandle != NtCurrentProcess() || BaseAddress == nullptr || *BaseAddress != nullptr ||
        ViewSize == nullptr)
        return STATUS_INVALID_PARAMETER;
    const bool write = Win32Protect == PAGE_READWRITE;
    if (!write && Win32Protect != PAGE_READONLY)
        return STATUS_INVALID_PAGE_PROTECTION;
    ObjectHeader* object = nullptr;
    NTSTATUS status = ReferenceByHandle(SectionHandle, write ? SECTION_MAP_WRITE : SECTION_MAP_READ,
                                        &SectionObjectType, UserMode, &object);
    if (!NT_SUCCESS(status))
        return status;
    const auto* section = static_cast<const SectionBody*>(object->body);
    const LONGLONG offset = SectionOffset != nullptr ? SectionOffset->QuadPart : 0;
    status = STATUS_SUCCESS;
    if (offset < 0 || static_cast<ULONGLONG>(offset) % kSectionViewAlignment != 0)
        status = STATUS_MAPPED_ALIGNMENT;
    else if (static_cast<ULONGLONG>(offset) >= section->size ||
             *ViewSize > section->size - static_cast<SIZE_T>(offset))
        status = STATUS_INVALID_VIEW_SIZE;
    else if (write && section->protect != PAGE_READWRITE)
        status = STATUS_SECTION_PROTECTION;
    if (!NT_SUCCESS(status)) {
        Objects().Dereference(object);
        return status;
    }
    const SIZE_T size = *ViewSize != 0 ? *ViewSize : section->size - static_cast<SIZE_T>(offset);
    void* base = mmap(nullptr, size, write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED,
                      section->fd, static_cast<off_t>(offset));
    if (base == MAP_FAILED) {
        Objects().Dereference(object);
        return STATUS_NO_MEMORY;
    }
    PEPROCESS process = PsGetCurrentProcess();
    const auto address = reinterpret_cast<std::uintptr_t>(base);
    {
        std::lock_guard lock(gViewsMutex);
        gViews[address] = process;
    }
    // The view goes when it is unmapped (or the process ends) and the kernel holds no lock on
    // it any more; it keeps the section until then.
    status = process->Memory().Map(base, size, Win32Protect, [base, size, address, object] {
        {
            std::lock_guard lock(gViewsMutex);
            gViews.erase(address);
        }
        munmap(base, size);
        Objects().Dereference(object);
    });
    if (!NT_SUCCESS(status)) {
        {
            std::lock_guard lock(gViewsMutex);
            gViews.erase(address);
        }
        munmap(base, size);
        Objects().Dereference(object);
        return status;
    }
    *BaseAddress = base;
    *ViewSize = size;
    return STATUS_SUCCESS;
}

NTSTATUS NtUnmapViewOfSection(HANDLE ProcessHandle, PVOID BaseAddress) {
    if (ProcessHandle != NtCurrentProcess())
        return STATUS_INVALID_PARAMETER;
    PEPROCESS process = PsGetCurrentProcess();
    {
        std::lock_guard lock(gViewsMutex);
        const auto found = gViews.find(reinterpret_cast<std::uintptr_t>(BaseAddress));
        if (found == gViews.end() || found->second != process)
            return STATUS_NOT_MAPPED_VIEW;
        // Taken out now, so that a second unmap of the same view is refused even while the
        // kernel still holds it locked.
        gViews.erase(found);
    }
    return process->Memory().Unmap(BaseAddress);
}
