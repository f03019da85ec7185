#include "driver/control/control_device.h"

#include "driver/core/kernel_driver.h"
#include "zentor_guid.h"

ControlDevice::ControlDevice(KernelDriver* driver) : driver_(driver) {
    InitializeListHead(&connections_);
}

ControlDevice::~ControlDevice() {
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
    created_ = true;
    return STATUS_SUCCESS;
}

void ControlDevice::Shutdown() {
    for (ULONG waited = 0; HasConnections() && waited < 1000; waited += 10) {
        driver_->UnlockMutex();
        LARGE_INTEGER delay;
        delay.QuadPart = -10 * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &delay);
        driver_->LockMutex();
    }
    defaultLink_.Delete();
    customLink_.Delete();
    if (!HasConnections())
        DeleteDeviceObject();
    created_ = false;
    driver_->CancelIdleNotification();
}
