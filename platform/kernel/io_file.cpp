// File objects: one per open of a device, with IRP_MJ_CREATE at the open, IRP_MJ_CLEANUP when
// its last handle closes and IRP_MJ_CLOSE when its last reference goes.
#include <cstring>
#include <string>

#include "platform/kernel/driver_scope.h"
#include "platform/kernel/event.h"
#include "platform/kernel/interlocked.h"
#include "platform/kernel/io_device.h"
#include "platform/kernel/io_manager.h"
#include "platform/kernel/io_user.h"
#include "platform/kernel/irp_tracker.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/process.h"
#include "platform/kernel/rtl_handles.h"
#include "platform/kernel/wait.h"

namespace platform::kernel {
namespace {

// The I/O manager's own record of a file object (its FileObjectExtension).
struct FileRecord {
    std::u16string fileName;
    bool opened = false; // IRP_MJ_CREATE succeeded: cleanup and close follow
    bool cleanedUp = false;
};

FileRecord* RecordOf(PFILE_OBJECT file) {
    return static_cast<FileRecord*>(file->FileObjectExtension);
}

// Sends a cleanup or close request for the file and waits for it.
void SendFileRequest(PFILE_OBJECT file, UCHAR major) {
    DriverScope kernel(nullptr);
    PDEVICE_OBJECT top = IoGetAttachedDevice(file->DeviceObject);
    PIRP irp = Irps().Allocate(top->StackSize);
    IoInitializeIrp(irp, IoSizeOfIrp(top->StackSize), top->StackSize);
    irp->Flags =
        major == IRP_MJ_CLOSE ? IRP_CLOSE_OPERATION | IRP_SYNCHRONOUS_API : IRP_SYNCHRONOUS_API;
    irp->RequestorMode = KernelMode;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation - 1;
    stack->MajorFunction = major;
    stack->FileObject = file;
    SendSynchronousIrp(top, irp);
}

void CloseFile(PEPROCESS, PVOID body, ULONG_PTR handlesLeft) {
    auto* file = static_cast<PFILE_OBJECT>(body);
    FileRecord* record = RecordOf(file);
    if (handlesLeft != 0 || !record->opened || record->cleanedUp)
        return;
    record->cleanedUp = true;
    SendFileRequest(file, IRP_MJ_CLEANUP);
    file->Flags |= FO_CLEANUP_COMPLETE;
}

void DeleteFile(PVOID body) {
    auto* file = static_cast<PFILE_OBJECT>(body);
    FileRecord* record = RecordOf(file);
    PDEVICE_OBJECT device = file->DeviceObject;
    const bool opened = record->opened;
    if (opened)
        SendFileRequest(file, IRP_MJ_CLOSE);
    file->FileObjectExtension = nullptr;
    file->FileName = {};
    delete record;
    if (opened) {
        InterlockedDecrement(&device->ReferenceCount);
        Kernel::Current().Io().FileClosed(device); // may complete a waiting unload
    }
    ObDereferenceObject(device);
}

DISPATCHER_HEADER* FileWaitable(PVOID body) {
    return &static_cast<PFILE_OBJECT>(body)->Event.Header;
}

constexpr ULONG kGoneFlags =
    DOE_DELETE_PENDING | DOE_REMOVE_PENDING | DOE_REMOVE_PROCESSED | DOE_UNLOAD_PENDING;

} // namespace

OBJECT_TYPE FileObjectType = {
    "File",
    FILE_ALL_ACCESS,
    {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS},
    CloseFile,
    DeleteFile,
    FileWaitable,
};

NTSTATUS OpenDeviceFile(std::u16string_view path, ACCESS_MASK desiredAccess, ULONG shareAccess,
                        bool overlapped, KPROCESSOR_MODE mode, PFILE_OBJECT* result) {
    RequirePassiveLevel("IoCreateFile");
    ObjectNamespace* names = CurrentNamespace();
    if (names == nullptr)
        return STATUS_OBJECT_PATH_NOT_FOUND;
    ObjectHeader* object = nullptr;
    std::u16string rest;
    NTSTATUS status = names->Lookup(path, &object, &rest);
    if (!NT_SUCCESS(status))
        return status;
    if (object->type != &DeviceObjectType) {
        Objects().Dereference(object);
        return STATUS_OBJECT_TYPE_MISMATCH;
    }
    auto* device = static_cast<PDEVICE_OBJECT>(object->body);
    if (device->DeviceObjectExtension->ExtensionFlags & kGoneFlags)
        status = STATUS_DELETE_PENDING;
    else if (device->Flags & DO_DEVICE_INITIALIZING)
        status = STATUS_NO_SUCH_DEVICE;
    else if ((device->Flags & DO_EXCLUSIVE) && ReadAcquire(&device->ReferenceCount) != 0)
        status = STATUS_ACCESS_DENIED;
    if (!NT_SUCCESS(status)) {
        Objects().Dereference(object);
        return status;
    }
    // The file object keeps the lookup's reference of the device.
    auto* file = static_cast<PFILE_OBJECT>(Objects().Create(&FileObjectType, sizeof(FILE_OBJECT)));
    auto* record = new FileRecord;
    record->fileName = rest;
    file->Type = 5; // IO_TYPE_FILE
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    file->FileObjectExtension = record;
    file->FileName.Buffer = record->fileName.data();
    file->FileName.Length = static_cast<USHORT>(rest.size() * sizeof(WCHAR));
    file->FileName.MaximumLength = file->FileName.Length;
    file->Flags = overlapped ? 0 : FO_SYNCHRONOUS_IO;
    const ACCESS_MASK access = MapGenericAccess(&FileObjectType, desiredAccess);
    file->ReadAccess = (access & FILE_READ_DATA) != 0;
    file->WriteAccess = (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
    file->SharedRead = (shareAccess & FILE_SHARE_READ) != 0;
    file->SharedWrite = (shareAccess & FILE_SHARE_WRITE) != 0;
    file->SharedDelete = (shareAccess & FILE_SHARE_DELETE) != 0;
    KeInitializeEvent(&file->Event, NotificationEvent, FALSE);
    file->Event.Header.Name = "file object";
    // Signalled while no request holds the file (synchronous files serialise their requests).
    KeInitializeEvent(&file->Lock, SynchronizationEvent, TRUE);
    file->Lock.Header.Name = "synchronous file";
    InitializeListHead(&file->IrpList);

    IO_SECURITY_CONTEXT security{};
    security.DesiredAccess = access;
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    PIRP irp;
    {
        DriverScope kernel(nullptr);
        irp = Irps().Allocate(top->StackSize);
    }
    IoInitializeIrp(irp, IoSizeOfIrp(top->StackSize), top->StackSize);
    irp->Flags = IRP_CREATE_OPERATION | IRP_SYNCHRONOUS_API;
    irp->RequestorMode = mode;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->Tail.Overlay.Thread = KeGetCurrentThread();
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation - 1;
    stack->MajorFunction = IRP_MJ_CREATE;
    stack->Parameters.Create.SecurityContext = &security;
    stack->Parameters.Create.Options =
        (FILE_OPEN << 24) | (overlapped ? 0 : FILE_SYNCHRONOUS_IO_NONALERT);
    stack->Parameters.Create.ShareAccess = static_cast<USHORT>(shareAccess);
    stack->FileObject = file;
    status = SendSynchronousIrp(top, irp);
    if (!NT_SUCCESS(status)) {
        ObDereferenceObject(file); // no cleanup or close follow a failed create
        return status;
    }
    record->opened = true;
    InterlockedIncrement(&device->ReferenceCount);
    *result = file;
    return STATUS_SUCCESS;
}

NTSTATUS IoUserCreateFile(std::u16string_view path, ACCESS_MASK desiredAccess, ULONG shareAccess,
                          bool overlapped, HANDLE* handle) {
    PFILE_OBJECT file = nullptr;
    const NTSTATUS status =
        OpenDeviceFile(path, desiredAccess, shareAccess, overlapped, UserMode, &file);
    if (!NT_SUCCESS(status))
        return status;
    file->Flags |= FO_HANDLE_CREATED;
    *handle = PsGetCurrentProcess()->Handles().Insert(
        Objects().Find(file), MapGenericAccess(&FileObjectType, desiredAccess));
    ObDereferenceObject(file);
    return STATUS_SUCCESS;
}

} // namespace platform::kernel

using namespace platform::kernel;

namespace {
POBJECT_TYPE gFileType = &FileObjectType;
} // namespace

POBJECT_TYPE* IoFileObjectType = &gFileType;

NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING ObjectName, ACCESS_MASK DesiredAccess,
                                  PFILE_OBJECT* FileObject, PDEVICE_OBJECT* DeviceObject) {
    const WCHAR* chars;
    std::size_t count;
    if (!CountedView(ObjectName, &chars, &count))
        return STATUS_OBJECT_NAME_INVALID;
    PFILE_OBJECT file = nullptr;
    const NTSTATUS status = OpenDeviceFile(std::u16string_view(chars, count), DesiredAccess, 0,
                                           true, KernelMode, &file);
    if (!NT_SUCCESS(status))
        return status;
    // As if through a handle closed at once: the cleanup follows the open.
    CloseFile(PsGetCurrentProcess(), file, 0);
    *FileObject = file;
    *DeviceObject = IoGetRelatedDeviceObject(file);
    return STATUS_SUCCESS;
}
