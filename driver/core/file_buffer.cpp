#include "driver/core/file_buffer.h"

#include "driver/core/pool.h"
#include "driver/core/read_only_file.h"

NTSTATUS FileBuffer::Read(PCWSTR path) {
    Free();
    ReadOnlyFile file;
    NTSTATUS status = file.Open(path);
    ULONGLONG size = 0;
    if (NT_SUCCESS(status))
        status = file.Size(&size);
    if (NT_SUCCESS(status) && size > 0xFFFFFFFFull)
        status = STATUS_NOT_SUPPORTED;
    if (!NT_SUCCESS(status) || size == 0)
        return status;
    data_ = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, size, kTagFile));
    if (data_ == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    ULONG read = 0;
    status = file.Read(0, data_, static_cast<ULONG>(size), &read);
    if (NT_SUCCESS(status) && read != size)
        status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status)) {
        Free();
        return status;
    }
    size_ = static_cast<ULONG>(size);
    return STATUS_SUCCESS;
}

void FileBuffer::Free() {
    if (data_ != nullptr)
        ExFreePoolWithTag(data_, kTagFile);
    data_ = nullptr;
    size_ = 0;
}
