// Kernel file routines over the machine's file system (files_root.h). I/O is synchronous:
// every request has completed, with its IO_STATUS_BLOCK filled in, when the routine returns
// (the Event and APC arguments are not used). Handles are kernel handles (close them with
// ZwClose) and carry the access they were opened with. Sharing modes are accepted but not
// enforced. All routines run at PASSIVE_LEVEL only; opens and reads can be made to fail on
// demand (FaultSite::FileOpen and FileRead, keyed by the path as given to the open).
#pragma once

#include "platform/base/wintypes.h"
#include "platform/kernel/files_root.h"
#include "platform/kernel/files_types.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/rtl_handles.h"
#include "platform/kernel/unicode_string.h"

// Dispositions FILE_OPEN, FILE_CREATE, FILE_OPEN_IF, FILE_OVERWRITE, FILE_OVERWRITE_IF and
// FILE_SUPERSEDE; options FILE_DIRECTORY_FILE, FILE_NON_DIRECTORY_FILE and
// FILE_SYNCHRONOUS_IO_(NON)ALERT (which needs SYNCHRONIZE access). IoStatusBlock->Information
// tells what happened (FILE_OPENED, FILE_CREATED, ...). A failed open leaves *FileHandle null.
NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer, ULONG EaLength);
NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                    POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                    ULONG ShareAccess, ULONG OpenOptions);
// Reads at ByteOffset (or, for a synchronous handle, at the current position when ByteOffset
// is null or FILE_USE_FILE_POINTER_POSITION). Fewer bytes than asked near the end of the file;
// STATUS_END_OF_FILE (and 0 bytes) at or beyond it.
NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                    PLARGE_INTEGER ByteOffset, PULONG Key);
// As ZwReadFile; FILE_WRITE_TO_END_OF_FILE appends.
NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                     PLARGE_INTEGER ByteOffset, PULONG Key);
// FileStandardInformation and FilePositionInformation; STATUS_INFO_LENGTH_MISMATCH when the
// buffer is smaller than the record.
NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass);
// FilePositionInformation.
NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                              PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass);
