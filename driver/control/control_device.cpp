#include "driver/control/control_device.h"

#include "driver/control/asio_host.h"

#include "driver/control/client_connection.h"
#include "driver/control/ioctl_table.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "zentor_guid.h"

ControlDevice::ControlDevice(KernelDriver* driver)
    : driver_(driver), deferred_(NonPagedPoolNx, ZENTOR_MESSAGE_QUEUE_LIMIT) {
    InitializeListHead(&connections_);
    KeInitializeSpinLock(&deferredLock_);
}

ControlDevice::~ControlDevice() {
    CloseDeferred();
    deferredWork_.CancelAndWait();
    defaultLink_.Delete();
    customLink_.Delete();
}

NTSTATUS ControlDevice::Create() {
    if (created_)
        return STATUS_SUCCESS;
    WCHAR name[kNameCharacters];
    FormatBounded(name, kNameCharacters, u"\\Device\\%s", driver_->ControlGuidString());
    if (deviceObject_ == nullptr) {
        const NTSTATUS status =
            CreateDeviceObject(driver_->DriverObject(), name, FILE_DEVICE_SECURE_OPEN);
        if (!NT_SUCCESS(status))
            return status;
        deviceObject_->Flags &= ~DO_DEVICE_INITIALIZING;
        deviceObject_->Flags |= DO_BUFFERED_IO;
    }
    WCHAR link[kNameCharacters];
    if (driver_->EnableDefaultInterface()) {
        FormatBounded(link, kNameCharacters, u"\\DosDevices\\%s", ZENTOR_INTERFACE_GUID_STRING);
        defaultLink_.Create(link, name);
    }
    if (driver_->CustomGuidValid()) {
        FormatBounded(link, kNameCharacters, u"\\DosDevices\\%s", driver_->CustomGuidString());
        customLink_.Create(link, name);
    }
    OpenDeferred();
    created_ = true;
    return STATUS_SUCCESS;
}

template <class Wait>
bool ControlDevice::WaitUnlocked(Wait wait) {
    const ULONG depth = driver_->ReleaseMutexFully();
    wait();
    driver_->ReacquireMutex(depth);
    return driver_->DeviceListEmpty();
}

void ControlDevice::Shutdown() {
    // Every wait runs with the mutex released, so a device may arrive meanwhile: its start
    // found the control device created, and it stays so.
    for (ULONG waited = 0; HasConnections() && waited < 1000; waited += 10) {
        const bool stillEmpty = WaitUnlocked([] {
            LARGE_INTEGER delay;
            delay.QuadPart = -10 * 10000;
            KeDelayExecutionThread(KernelMode, FALSE, &delay);
        });
        if (!stillEmpty)
            return;
    }
    // The deferred deliveries and the idle notification become no-ops under the mutex, and
    // one already running (it takes the mutex) is waited for with the mutex released.
    CloseDeferred();
    driver_->WithdrawIdleNotification();
    const bool stillEmpty = WaitUnlocked([this] {
        deferredWork_.CancelAndWait();
        driver_->WaitIdleNotification();
    });
    if (!stillEmpty) {
        OpenDeferred();
        return;
    }
    defaultLink_.Delete();
    customLink_.Delete();
    if (!HasConnections())
        DeleteDeviceObject();
    created_ = false;
}

void ControlDevice::UnbindDevice(UsbFunctionDevice* device) {
    for (ClientConnection* c = NextConnection(nullptr); c != nullptr; c = NextConnection(c))
        if (c->BoundDevice() == device)
            c->Unbind();
}

ClientConnection* ControlDevice::NextConnection(ClientConnection* connection) {
    PLIST_ENTRY next = connection != nullptr ? connection->link_.entry.Flink : connections_.Flink;
    return next != &connections_ ? ListLink<ClientConnection>::From(next) : nullptr;
}

void ControlDevice::RemoveAsioBindings() {
    for (ClientConnection* c = NextConnection(nullptr); c != nullptr; c = NextConnection(c))
        if (c->Asio() != nullptr)
            c->Asio()->RemoveBindings();
}

ClientConnection* ControlDevice::FindServer() {
    for (ClientConnection* c = NextConnection(nullptr); c != nullptr; c = NextConnection(c))
        if (c->IsServer())
            return c;
    return nullptr;
}

ClientConnection* ControlDevice::FindConnection(ULONGLONG id) {
    for (ClientConnection* c = NextConnection(nullptr); c != nullptr; c = NextConnection(c))
        if (c->Id() == id)
            return c;
    return nullptr;
}

NTSTATUS ControlDevice::DispatchCreate(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    NTSTATUS status = STATUS_SUCCESS;
    driver_->LockMutex();
    if (!created_) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else {
        auto* connection = new (kTagObject)
            ClientConnection(driver_, file, ++lastConnectionId_, IoGetCurrentProcess());
        if (connection == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            file->FsContext = connection;
            InsertTailList(&connections_, &connection->link_.entry);
        }
    }
    driver_->UnlockMutex();
    return CompleteRequest(irp, status);
}

NTSTATUS ControlDevice::DispatchCleanup(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    driver_->LockMutex();
    if (auto* connection = static_cast<ClientConnection*>(file->FsContext))
        connection->Teardown();
    driver_->UnlockMutex();
    return CompleteRequest(irp, STATUS_SUCCESS);
}

NTSTATUS ControlDevice::DispatchClose(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    driver_->LockMutex();
    auto* connection = static_cast<ClientConnection*>(file->FsContext);
    file->FsContext = nullptr;
    if (connection != nullptr) {
        connection->Teardown();
        RemoveEntryList(&connection->link_.entry);
        delete connection;
    }
    // A control device that was shut down while handles stayed open goes with the last one.
    if (!created_ && !HasConnections())
        DeleteDeviceObject();
    driver_->UnlockMutex();
    return CompleteRequest(irp, STATUS_SUCCESS);
}

NTSTATUS ControlDevice::DispatchDeviceControl(PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    driver_->LockMutex();
    auto* connection = static_cast<ClientConnection*>(stack->FileObject->FsContext);
    IoctlRequest request{};
    request.driver = driver_;
    request.connection = connection;
    request.irp = irp;
    request.buffer = static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer);
    request.inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    request.outputLength = stack->Parameters.DeviceIoControl.OutputBufferLength;
    const IoctlEntry* entry = FindIoctl(stack->Parameters.DeviceIoControl.IoControlCode);
    NTSTATUS status;
    if (connection == nullptr) {
        status = STATUS_INVALID_DEVICE_STATE;
    } else if (entry == nullptr) {
        status = AsNtStatus(ZENTOR_STATUS_INVALID_IOCTL);
    } else {
        request.device = connection->BoundDevice();
        status = CheckIoctl(*entry, request.inputLength, request.outputLength,
                            request.device != nullptr, connection->Asio() != nullptr);
        if (NT_SUCCESS(status)) {
            request.information = PresetInformation(*entry, request.inputLength);
            status = entry->handler(request);
        }
    }
    driver_->UnlockMutex();
    if (status == STATUS_PENDING)
        return status; // the handler took the request over
    return CompleteRequest(irp, status, NT_SUCCESS(status) ? request.information : 0);
}
