#include "platform/kernel/files_zw.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/wide_string.h"
#include "platform/kernel/faults.h"

namespace platform::kernel {
namespace {

class FileObject : public HandleObject {
public:
    ~FileObject() override {
        if (fd >= 0)
            ::close(fd);
    }
    const char* TypeName() const override { return "File"; }

    int fd = -1;
    bool directory = false;
    bool synchronous = false;
    std::filesystem::path path;
    std::string given; // the path as given to the open, for fault keys
    std::mutex mutex;  // guards position
    LONGLONG position = 0;
};

constexpr ACCESS_MASK kReadAccess = FILE_READ_DATA;
constexpr ACCESS_MASK kWriteAccess = FILE_WRITE_DATA | FILE_APPEND_DATA;

ACCESS_MASK MapFileAccess(ACCESS_MASK desired) {
    ACCESS_MASK granted =
        desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | MAXIMUM_ALLOWED);
    if (desired & GENERIC_READ)
        granted |= FILE_GENERIC_READ;
    if (desired & GENERIC_WRITE)
        granted |= FILE_GENERIC_WRITE;
    if (desired & GENERIC_EXECUTE)
        granted |= FILE_GENERIC_EXECUTE;
    if (desired & (GENERIC_ALL | MAXIMUM_ALLOWED))
        granted |= FILE_ALL_ACCESS;
    return granted;
}

NTSTATUS FromErrno(int error) {
    switch (error) {
    case ENOENT:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case EEXIST:
        return STATUS_OBJECT_NAME_COLLISION;
    case EACCES:
    case EPERM:
    case EROFS:
        return STATUS_ACCESS_DENIED;
    case ENOSPC:
        return STATUS_DISK_FULL;
    case EISDIR:
        return STATUS_FILE_IS_A_DIRECTORY;
    case ENOTDIR:
        return STATUS_NOT_A_DIRECTORY;
    case ENAMETOOLONG:
        return STATUS_NAME_TOO_LONG;
    case ENOMEM:
    case EMFILE:
    case ENFILE:
        return STATUS_INSUFFICIENT_RESOURCES;
    default:
        return STATUS_IO_DEVICE_ERROR;
    }
}

NTSTATUS Complete(PIO_STATUS_BLOCK iosb, NTSTATUS status, ULONG_PTR information) {
    iosb->Status = status;
    iosb->Information = information;
    return status;
}

NTSTATUS ReferenceFile(HANDLE handle, ACCESS_MASK anyOf, std::shared_ptr<FileObject>* file) {
    ACCESS_MASK granted = 0;
    const NTSTATUS status = ReferenceHandle(handle, file, &granted);
    if (!NT_SUCCESS(status))
        return status;
    return anyOf == 0 || (granted & anyOf) != 0 ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

// The offset a read or write uses, or false when none can be chosen.
bool ChooseOffset(FileObject& file, PLARGE_INTEGER byteOffset, LONGLONG* offset, bool* append) {
    *append = false;
    const bool usePointer =
        byteOffset == nullptr ||
        (byteOffset->HighPart == -1 && byteOffset->LowPart == FILE_USE_FILE_POINTER_POSITION);
    if (byteOffset != nullptr && byteOffset->HighPart == -1 &&
        byteOffset->LowPart == FILE_WRITE_TO_END_OF_FILE) {
        *append = true;
        return true;
    }
    if (usePointer) {
        if (!file.synchronous)
            return false;
        *offset = file.position;
        return true;
    }
    if (byteOffset->QuadPart < 0)
        return false;
    *offset = byteOffset->QuadPart;
    return true;
}

// A synchronous read or write of a file handle.
NTSTATUS Transfer(bool write, HANDLE handle, PIO_STATUS_BLOCK iosb, PVOID buffer, ULONG length,
                  PLARGE_INTEGER byteOffset) {
    RequirePassiveLevel(write ? "ZwWriteFile" : "ZwReadFile");
    if (iosb == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::shared_ptr<FileObject> file;
    const NTSTATUS status = ReferenceFile(handle, write ? kWriteAccess : kReadAccess, &file);
    if (!NT_SUCCESS(status))
        return Complete(iosb, status, 0);
    if (file->directory)
        return Complete(iosb, STATUS_INVALID_DEVICE_REQUEST, 0);
    if (buffer == nullptr && length != 0)
        return Complete(iosb, STATUS_INVALID_PARAMETER, 0);
    std::lock_guard lock(file->mutex);
    LONGLONG offset = 0;
    bool append;
    if (!ChooseOffset(*file, byteOffset, &offset, &append) || (append && !write))
        return Complete(iosb, STATUS_INVALID_PARAMETER, 0);
    if (!write && ShouldFail(FaultSite::FileRead, file->given))
        return Complete(iosb, STATUS_IO_DEVICE_ERROR, 0);
    if (append) {
        struct stat st {};
        if (::fstat(file->fd, &st) != 0)
            return Complete(iosb, FromErrno(errno), 0);
        offset = st.st_size;
    }
    auto* bytes = static_cast<BYTE*>(buffer);
    ULONG done = 0;
    while (done < length) {
        const auto at = static_cast<off_t>(offset + done);
        const ssize_t n = write ? ::pwrite(file->fd, bytes + done, length - done, at)
                                : ::pread(file->fd, bytes + done, length - done, at);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Complete(iosb, FromErrno(errno), write ? done : 0);
        }
        if (n == 0)
            break;
        done += static_cast<ULONG>(n);
    }
    if (!write && done == 0 && length != 0)
        return Complete(iosb, STATUS_END_OF_FILE, 0);
    if (file->synchronous)
        file->position = offset + done;
    return Complete(iosb, STATUS_SUCCESS, done);
}

} // namespace
} // namespace platform::kernel

using namespace platform::kernel;

NTSTATUS ZwCreateFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                      POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                      PLARGE_INTEGER AllocationSize, ULONG FileAttributes, ULONG ShareAccess,
                      ULONG CreateDisposition, ULONG CreateOptions, PVOID EaBuffer,
                      ULONG EaLength) {
    RequirePassiveLevel("ZwCreateFile");
    if (FileHandle == nullptr || IoStatusBlock == nullptr || ObjectAttributes == nullptr ||
        ObjectAttributes->Length != sizeof(OBJECT_ATTRIBUTES))
        return STATUS_INVALID_PARAMETER;
    *FileHandle = nullptr;
    const bool wantDirectory = (CreateOptions & FILE_DIRECTORY_FILE) != 0;
    const bool wantFile = (CreateOptions & FILE_NON_DIRECTORY_FILE) != 0;
    const ULONG syncOptions =
        CreateOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT);
    const ACCESS_MASK granted = MapFileAccess(DesiredAccess);
    if (CreateDisposition > FILE_OVERWRITE_IF || (wantDirectory && wantFile) ||
        syncOptions == (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT) ||
        (syncOptions != 0 && (granted & SYNCHRONIZE) == 0) ||
        (wantDirectory && CreateDisposition != FILE_OPEN && CreateDisposition != FILE_CREATE &&
         CreateDisposition != FILE_OPEN_IF))
        return Complete(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);

    const WCHAR* chars;
    std::size_t count;
    if (!CountedView(ObjectAttributes->ObjectName, &chars, &count))
        return Complete(IoStatusBlock, STATUS_OBJECT_NAME_INVALID, 0);
    const std::u16string_view name(chars, count);
    const std::string given = platform::base::ToUtf8(name);

    FileSystem::Resolved target;
    NTSTATUS status;
    if (ObjectAttributes->RootDirectory != nullptr) {
        std::shared_ptr<FileObject> root;
        status = ReferenceFile(ObjectAttributes->RootDirectory, 0, &root);
        if (NT_SUCCESS(status) && !root->directory)
            status = STATUS_INVALID_PARAMETER;
        if (NT_SUCCESS(status))
            status = CurrentFileSystem().ResolveBelow(root->path, name, &target);
    } else {
        status = CurrentFileSystem().Resolve(name, &target);
    }
    if (!NT_SUCCESS(status))
        return Complete(IoStatusBlock, status, 0);
    if (ShouldFail(FaultSite::FileOpen, given))
        return Complete(IoStatusBlock, STATUS_INSUFFICIENT_RESOURCES, 0);

    ULONG_PTR information;
    bool truncate = false;
    if (target.exists) {
        if (CreateDisposition == FILE_CREATE)
            return Complete(IoStatusBlock, STATUS_OBJECT_NAME_COLLISION, FILE_EXISTS);
        if (target.directory && wantFile)
            return Complete(IoStatusBlock, STATUS_FILE_IS_A_DIRECTORY, 0);
        if (!target.directory && wantDirectory)
            return Complete(IoStatusBlock, STATUS_NOT_A_DIRECTORY, 0);
        truncate = CreateDisposition == FILE_OVERWRITE || CreateDisposition == FILE_OVERWRITE_IF ||
                   CreateDisposition == FILE_SUPERSEDE;
        if (truncate && target.directory)
            return Complete(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
        information = CreateDisposition == FILE_SUPERSEDE ? FILE_SUPERSEDED
                      : truncate                          ? FILE_OVERWRITTEN
                                                          : FILE_OPENED;
    } else {
        if (CreateDisposition == FILE_OPEN || CreateDisposition == FILE_OVERWRITE)
            return Complete(IoStatusBlock, STATUS_OBJECT_NAME_NOT_FOUND, FILE_DOES_NOT_EXIST);
        information = FILE_CREATED;
    }

    auto file = std::make_shared<FileObject>();
    file->path = target.path;
    file->given = given;
    file->synchronous = syncOptions != 0;
    file->directory = target.exists ? target.directory : wantDirectory;
    if (file->directory) {
        if (!target.exists && ::mkdir(target.path.c_str(), 0777) != 0)
            return Complete(IoStatusBlock, FromErrno(errno), 0);
        file->fd = ::open(target.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } else {
        int flags = O_CLOEXEC | O_NOFOLLOW;
        flags |= (granted & kWriteAccess) != 0 || truncate || !target.exists ? O_RDWR : O_RDONLY;
        if (!target.exists)
            flags |= O_CREAT | O_EXCL;
        if (truncate)
            flags |= O_TRUNC;
        file->fd = ::open(target.path.c_str(), flags, 0666);
    }
    if (file->fd < 0)
        return Complete(IoStatusBlock, FromErrno(errno), 0);
    *FileHandle = KernelHandles().Insert(std::move(file), granted);
    return Complete(IoStatusBlock, STATUS_SUCCESS, information);
}

NTSTATUS ZwOpenFile(PHANDLE FileHandle, ACCESS_MASK DesiredAccess,
                    POBJECT_ATTRIBUTES ObjectAttributes, PIO_STATUS_BLOCK IoStatusBlock,
                    ULONG ShareAccess, ULONG OpenOptions) {
    return ZwCreateFile(FileHandle, DesiredAccess, ObjectAttributes, IoStatusBlock, nullptr, 0,
                        ShareAccess, FILE_OPEN, OpenOptions, nullptr, 0);
}

NTSTATUS ZwReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                    PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                    PLARGE_INTEGER ByteOffset, PULONG Key) {
    return Transfer(false, FileHandle, IoStatusBlock, Buffer, Length, ByteOffset);
}

NTSTATUS ZwWriteFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                     PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer, ULONG Length,
                     PLARGE_INTEGER ByteOffset, PULONG Key) {
    return Transfer(true, FileHandle, IoStatusBlock, Buffer, Length, ByteOffset);
}

NTSTATUS ZwQueryInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                                PVOID FileInformation, ULONG Length,
                                FILE_INFORMATION_CLASS FileInformationClass) {
    RequirePassiveLevel("ZwQueryInformationFile");
    if (IoStatusBlock == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::shared_ptr<FileObject> file;
    NTSTATUS status = ReferenceFile(FileHandle, 0, &file);
    if (!NT_SUCCESS(status))
        return Complete(IoStatusBlock, status, 0);
    switch (FileInformationClass) {
    case FileStandardInformation: {
        if (Length < sizeof(FILE_STANDARD_INFORMATION) || FileInformation == nullptr)
            return Complete(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        struct stat st {};
        if (::fstat(file->fd, &st) != 0)
            return Complete(IoStatusBlock, FromErrno(errno), 0);
        FILE_STANDARD_INFORMATION info{};
        const LONGLONG size = file->directory ? 0 : static_cast<LONGLONG>(st.st_size);
        constexpr LONGLONG kCluster = 4096;
        info.EndOfFile.QuadPart = size;
        info.AllocationSize.QuadPart = (size + kCluster - 1) / kCluster * kCluster;
        info.NumberOfLinks = static_cast<ULONG>(st.st_nlink);
        info.DeletePending = FALSE;
        info.Directory = file->directory ? TRUE : FALSE;
        std::memcpy(FileInformation, &info, sizeof info);
        return Complete(IoStatusBlock, STATUS_SUCCESS, sizeof info);
    }
    case FilePositionInformation: {
        if (Length < sizeof(FILE_POSITION_INFORMATION) || FileInformation == nullptr)
            return Complete(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
        FILE_POSITION_INFORMATION info{};
        {
            std::lock_guard lock(file->mutex);
            info.CurrentByteOffset.QuadPart = file->position;
        }
        std::memcpy(FileInformation, &info, sizeof info);
        return Complete(IoStatusBlock, STATUS_SUCCESS, sizeof info);
    }
    default:
        return Complete(IoStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
    }
}

NTSTATUS ZwSetInformationFile(HANDLE FileHandle, PIO_STATUS_BLOCK IoStatusBlock,
                              PVOID FileInformation, ULONG Length,
                              FILE_INFORMATION_CLASS FileInformationClass) {
    RequirePassiveLevel("ZwSetInformationFile");
    if (IoStatusBlock == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::shared_ptr<FileObject> file;
    NTSTATUS status = ReferenceFile(FileHandle, 0, &file);
    if (!NT_SUCCESS(status))
        return Complete(IoStatusBlock, status, 0);
    if (FileInformationClass != FilePositionInformation)
        return Complete(IoStatusBlock, STATUS_INVALID_INFO_CLASS, 0);
    if (Length < sizeof(FILE_POSITION_INFORMATION) || FileInformation == nullptr)
        return Complete(IoStatusBlock, STATUS_INFO_LENGTH_MISMATCH, 0);
    FILE_POSITION_INFORMATION info;
    std::memcpy(&info, FileInformation, sizeof info);
    if (info.CurrentByteOffset.QuadPart < 0)
        return Complete(IoStatusBlock, STATUS_INVALID_PARAMETER, 0);
    std::lock_guard lock(file->mutex);
    file->position = info.CurrentByteOffset.QuadPart;
    return Complete(IoStatusBlock, STATUS_SUCCESS, 0);
}
