// The contents of a whole file read into paged pool.
#pragma once

#include "platform/kernel/wdm.h"

class FileBuffer {
public:
    FileBuffer() = default;
    ~FileBuffer() { Free(); }
    FileBuffer(const FileBuffer&) = delete;
    FileBuffer& operator=(const FileBuffer&) = delete;

    // PASSIVE_LEVEL. Frees what was held, then reads the file at the kernel path: the open's
    // status, STATUS_NOT_SUPPORTED for a file of 4 GB or more, STATUS_INSUFFICIENT_RESOURCES,
    // STATUS_UNSUCCESSFUL when fewer bytes than the file's size arrive.
    NTSTATUS Read(PCWSTR path);
    void Free();

    const UCHAR* Data() const { return data_; }
    ULONG Size() const { return size_; }

private:
    PUCHAR data_ = nullptr;
    ULONG size_ = 0;
};
