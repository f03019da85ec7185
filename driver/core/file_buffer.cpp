#include "driver/core/file_buffer.h"

#include "driver/core/pool.h"

NTSTATUS FileBuffer::Read(PCWSTR path) {
    Free();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    HANDLE file = nullptr;
    IO_STATUS_BLOCK iosb{};
    NTSTATUS status = ZwCreateFile(
        &file, GENERIC_READ | SYNCHRONIZE, &attributes, &iosb, nullptr, FILE_ATTRIBUTE_NORMAL, 0,
        FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status))
        return status;
    FILE_STANDARD_INFORMATION info{};
    status = ZwQueryInformationFile(file, &iosb, &info, sizeof info, FileStandardInformation);
    if (NT_SUCCESS(status) && (info.EndOfFile.QuadPart < 0 ||
                               static_cast<ULONGLONG>(info.EndOfFile.QuadPart) > 0xFFFFFFFFull))
        status = STATUS_NOT_SUPPORTED;
    const ULONG size = NT_SUCCESS(status) ? static_cast<ULONG>(info.EndOfFile.QuadPart) : 0;
    if (NT_SUCCESS(status) && size != 0) {
        data_ = static_cast<PUCHAR>(ExAllocatePoolWithTag(PagedPool, size, kTagFile));
        if (data_ == nullptr)
            status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (NT_SUCCESS(status) && size != 0) {
        LARGE_INTEGER offset{};
        status = ZwReadFile(file, nullptr, nullptr, nullptr, &iosb, data_, size, &offset, nullptr);
        if (NT_SUCCESS(status) && iosb.Information != size)
            status = STATUS_UNSUCCESSFUL;
    }
    ZwClose(file);
    if (!NT_SUCCESS(status)) {
        Free();
        return status;
    }
    size_ = size;
    return STATUS_SUCCESS;
}

void FileBuffer::Free() {
    if (data_ != nullptr)
        ExFreePoolWithTag(data_, kTagFile);
    data_ = nullptr;
    size_ = 0;
}
