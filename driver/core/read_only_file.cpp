#include "driver/core/read_only_file.h"

NTSTATUS ReadOnlyFile::Open(PCWSTR path) {
    Close();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE,
                               nullptr, nullptr);
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status =
        ZwCreateFile(&handle_, GENERIC_READ | SYNCHRONIZE, &attributes, &iosb, nullptr,
                     FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ, FILE_OPEN,
                     FILE_NON_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (!NT_SUCCESS(status))
        handle_ = nullptr;
    return status;
}

NTSTATUS ReadOnlyFile::Size(ULONGLONG* size) {
    IO_STATUS_BLOCK iosb{};
    FILE_STANDARD_INFORMATION info{};
    const NTSTATUS status =
        ZwQueryInformationFile(handle_, &iosb, &info, sizeof info, FileStandardInformation);
    if (!NT_SUCCESS(status))
        return status;
    if (info.EndOfFile.QuadPart < 0)
        return STATUS_UNSUCCESSFUL;
    *size = static_cast<ULONGLONG>(info.EndOfFile.QuadPart);
    return STATUS_SUCCESS;
}

NTSTATUS ReadOnlyFile::Read(ULONGLONG offset, PVOID buffer, ULONG length, ULONG* read) {
    *read = 0;
    IO_STATUS_BLOCK iosb{};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    const NTSTATUS status =
        ZwReadFile(handle_, nullptr, nullptr, nullptr, &iosb, buffer, length, &at, nullptr);
    if (NT_SUCCESS(status))
        *read = static_cast<ULONG>(iosb.Information);
    return status;
}

void ReadOnlyFile::Close() {
    if (handle_ != nullptr)
        ZwClose(handle_);
    handle_ = nullptr;
}
