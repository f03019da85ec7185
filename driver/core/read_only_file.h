// A file opened by its kernel path for synchronous reading, closed with the object
// (PASSIVE_LEVEL only).
#pragma once

#include "platform/kernel/wdm.h"

class ReadOnlyFile {
public:
    ReadOnlyFile() = default;
    ~ReadOnlyFile() { Close(); }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    // Closes what was open, then opens the file; the open's status.
    NTSTATUS Open(PCWSTR path);
    // The file's size in bytes.
    NTSTATUS Size(ULONGLONG* size);
    // Up to `length` bytes at `offset` into `buffer`; *read is the count (0 with
    // STATUS_END_OF_FILE at or beyond the end).
    NTSTATUS Read(ULONGLONG offset, PVOID buffer, ULONG length, ULONG* read);
    void Close();

private:
    HANDLE handle_ = nullptr;
};
