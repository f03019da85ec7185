#include "driver/core/registry_key.h"

#include "driver/core/pool.h"

NTSTATUS RegistryKey::Open(HANDLE parent, PCWSTR path, ACCESS_MASK access, bool create) {
    Close();
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, path);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, parent,
                               nullptr);
    HANDLE handle = nullptr;
    const NTSTATUS status = create ? ZwCreateKey(&handle, access, &attributes, 0, nullptr,
                                                 REG_OPTION_NON_VOLATILE, nullptr)
                                   : ZwOpenKey(&handle, access, &attributes);
    if (NT_SUCCESS(status))
        handle_ = handle;
    return status;
}

NTSTATUS RegistryKey::OpenSubkey(PCWSTR name, ACCESS_MASK access, bool create) {
    HANDLE parent = handle_;
    handle_ = nullptr;
    RegistryKey keeper; // closes the parent when done
    keeper.handle_ = parent;
    return Open(parent, name, access, create);
}

void RegistryKey::Close() {
    if (handle_ != nullptr)
        ZwClose(handle_);
    handle_ = nullptr;
}

NTSTATUS RegistryKey::QueryPartial(PCWSTR name, PKEY_VALUE_PARTIAL_INFORMATION* info, ULONG slack) {
    *info = nullptr;
    if (handle_ == nullptr)
        return STATUS_INVALID_HANDLE;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    ULONG needed = 0;
    NTSTATUS status =
        ZwQueryValueKey(handle_, &valueName, KeyValuePartialInformation, nullptr, 0, &needed);
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW)
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    const ULONG size = needed + slack;
    auto* block = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(
        ExAllocatePoolWithTag(PagedPool, size, kTagRegistry));
    if (block == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    RtlZeroMemory(block, size);
    status =
        ZwQueryValueKey(handle_, &valueName, KeyValuePartialInformation, block, needed, &needed);
    if (!NT_SUCCESS(status)) {
        FreeValue(block);
        return status;
    }
    *info = block;
    return STATUS_SUCCESS;
}

void RegistryKey::FreeValue(PKEY_VALUE_PARTIAL_INFORMATION info) {
    if (info != nullptr)
        ExFreePoolWithTag(info, kTagRegistry);
}

NTSTATUS RegistryKey::QueryDword(PCWSTR name, ULONG* value) {
    PKEY_VALUE_PARTIAL_INFORMATION info = nullptr;
    NTSTATUS status = QueryPartial(name, &info);
    if (!NT_SUCCESS(status))
        return status;
    if (info->Type != REG_DWORD)
        status = STATUS_OBJECT_TYPE_MISMATCH;
    else if (info->DataLength < sizeof(ULONG))
        status = STATUS_UNSUCCESSFUL;
    else
        RtlCopyMemory(value, info->Data, sizeof(ULONG));
    FreeValue(info);
    return status;
}

NTSTATUS RegistryKey::QueryString(PCWSTR name, PWSTR buffer, ULONG characters) {
    PKEY_VALUE_PARTIAL_INFORMATION info = nullptr;
    NTSTATUS status = QueryPartial(name, &info);
    if (!NT_SUCCESS(status))
        return status;
    if (info->Type != REG_SZ && info->Type != REG_EXPAND_SZ) {
        FreeValue(info);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    // The stored text, without a terminator it may carry.
    const auto* text = reinterpret_cast<const WCHAR*>(info->Data);
    SIZE_T length = info->DataLength / sizeof(WCHAR);
    if (length != 0 && text[length - 1] == 0)
        --length;
    if (buffer == nullptr || length + 1 > characters) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        if (length != 0)
            RtlCopyMemory(buffer, text, length * sizeof(WCHAR));
        buffer[length] = 0;
    }
    FreeValue(info);
    return status;
}

NTSTATUS RegistryKey::QueryBinary(PCWSTR name, PVOID buffer, ULONG length, ULONG* storedLength) {
    PKEY_VALUE_PARTIAL_INFORMATION info = nullptr;
    NTSTATUS status = QueryPartial(name, &info, 15);
    if (!NT_SUCCESS(status))
        return status;
    if (info->Type != REG_BINARY) {
        status = STATUS_OBJECT_TYPE_MISMATCH;
    } else {
        const ULONG copy = info->DataLength < length ? info->DataLength : length;
        if (copy != 0)
            RtlCopyMemory(buffer, info->Data, copy);
        if (storedLength != nullptr)
            *storedLength = info->DataLength;
    }
    FreeValue(info);
    return status;
}

NTSTATUS RegistryKey::SetDword(PCWSTR name, ULONG value) {
    if (handle_ == nullptr)
        return STATUS_INVALID_HANDLE;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    return ZwSetValueKey(handle_, &valueName, 0, REG_DWORD, &value, sizeof value);
}

NTSTATUS RegistryKey::SetBinary(PCWSTR name, const void* data, ULONG length) {
    if (handle_ == nullptr)
        return STATUS_INVALID_HANDLE;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, name);
    return ZwSetValueKey(handle_, &valueName, 0, REG_BINARY, const_cast<void*>(data), length);
}
