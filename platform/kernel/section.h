// Sections: memory that processes share. A section backed by the paging file is a run of
// zeroed bytes (a shared-memory file here) that each process sees through its own views;
// what one view writes every other view reads. A section can be named in the object name
// space, so that other programs open it; it lives while any handle or view of it does.
#pragma once

#include "platform/kernel/kernel_types.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/ob.h"
#include "platform/kernel/unicode_string.h"

#define SECTION_QUERY 0x0001
#define SECTION_MAP_WRITE 0x0002
#define SECTION_MAP_READ 0x0004
#define SECTION_MAP_EXECUTE 0x0008
#define SECTION_EXTEND_SIZE 0x0010
#define SECTION_ALL_ACCESS (STANDARD_RIGHTS_REQUIRED | 0x1F)

#define SEC_COMMIT 0x08000000

#define STATUS_NOT_MAPPED_VIEW QX_NTSTATUS(0xC0000019)
#define STATUS_INVALID_VIEW_SIZE QX_NTSTATUS(0xC000001F)
#define STATUS_INVALID_PAGE_PROTECTION QX_NTSTATUS(0xC0000045)
#define STATUS_SECTION_PROTECTION QX_NTSTATUS(0xC000004E)
#define STATUS_MAPPED_ALIGNMENT QX_NTSTATUS(0xC0000220)

enum SECTION_INHERIT { ViewShare = 1, ViewUnmap = 2 };

namespace platform::kernel {

extern OBJECT_TYPE SectionObjectType;

// Views start at multiples of this.
inline constexpr SIZE_T kSectionViewAlignment = 65536;

// A section object's body: its shared-memory file, size and page protection.
struct SectionBody {
    int fd;
    SIZE_T size;
    ULONG protect;
};

// Prepares a new section's body: `size` zeroed bytes. STATUS_NO_MEMORY when no backing can
// be made.
NTSTATUS InitializeSection(PVOID body, SIZE_T size, ULONG protect);

} // namespace platform::kernel

// A section of MaximumSize bytes backed by the paging file (FileHandle null; mapped files are
// not offered: STATUS_NOT_SUPPORTED), with page protection PAGE_READWRITE or PAGE_READONLY.
// Names as for the other objects (ob_native.h): with OBJ_OPENIF an existing section of that
// name is opened and STATUS_OBJECT_NAME_EXISTS returned, whatever size was asked.
// STATUS_INVALID_PARAMETER for a missing or zero size, STATUS_INVALID_PAGE_PROTECTION for
// another protection.
NTSTATUS NtCreateSection(PHANDLE SectionHandle, ACCESS_MASK DesiredAccess,
                         POBJECT_ATTRIBUTES ObjectAttributes, PLARGE_INTEGER MaximumSize,
                         ULONG SectionPageProtection, ULONG AllocationAttributes,
                         HANDLE FileHandle);
NTSTATUS NtOpenSection(PHANDLE SectionHandle, ACCESS_MASK DesiredAccess,
                       POBJECT_ATTRIBUTES ObjectAttributes);
// Maps a view into the calling process (ProcessHandle NtCurrentProcess(), *BaseAddress null:
// the system picks the address). The offset must be a multiple of 64 KiB
// (STATUS_MAPPED_ALIGNMENT); a view size of 0 maps the rest of the section, one reaching past
// its end is STATUS_INVALID_VIEW_SIZE. Win32Protect PAGE_READWRITE needs SECTION_MAP_WRITE on
// the handle (a view it maps can be read too) and a writable section (STATUS_SECTION_PROTECTION),
// PAGE_READONLY SECTION_MAP_READ. The view is registered in the process's user memory and holds a
// reference to the section until it is unmapped or the process ends.
NTSTATUS NtMapViewOfSection(HANDLE SectionHandle, HANDLE ProcessHandle, PVOID* BaseAddress,
                            ULONG_PTR ZeroBits, SIZE_T CommitSize, PLARGE_INTEGER SectionOffset,
                            PSIZE_T ViewSize, SECTION_INHERIT InheritDisposition,
                            ULONG AllocationType, ULONG Win32Protect);
// STATUS_NOT_MAPPED_VIEW for an address that is not the start of a view of the process.
NTSTATUS NtUnmapViewOfSection(HANDLE ProcessHandle, PVOID BaseAddress);
