#include "driver/core/symbolic_link.h"

NTSTATUS SymbolicLink::Create(PCWSTR linkName, PCWSTR targetName) {
    if (Exists())
        return STATUS_ACCESS_DENIED;
    if (!name_.Assign(linkName, PagedPool))
        return STATUS_INSUFFICIENT_RESOURCES;
    UNICODE_STRING link = name_.Counted();
    UNICODE_STRING target;
    RtlInitUnicodeString(&target, targetName);
    const NTSTATUS status = IoCreateSymbolicLink(&link, &target);
    if (!NT_SUCCESS(status))
        name_.Free();
    return status;
}

void SymbolicLink::Delete() {
    if (!Exists())
        return;
    UNICODE_STRING link = name_.Counted();
    IoDeleteSymbolicLink(&link);
    name_.Free();
}
