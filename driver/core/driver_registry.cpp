// The driver's two registry places: the service key with "Parameters" and its "Settings",
// and each device's hardware key.
#include "driver/core/kernel_driver.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

NTSTATUS RegistryKey::OpenParameters() {
    if (driver_ == nullptr || driver_->RegistryPath().Buffer() == nullptr)
        return AsNtStatus(ZENTOR_STATUS_INTERNAL_ERROR);
    const NTSTATUS status = Open(nullptr, driver_->RegistryPath().Buffer(), kKeyReadWrite, false);
    if (!NT_SUCCESS(status))
        return status;
    return OpenSubkey(u"Parameters", kKeyReadWrite, true);
}

NTSTATUS RegistryKey::OpenSettings() {
    const NTSTATUS status = OpenParameters();
    if (!NT_SUCCESS(status))
        return status;
    return OpenSubkey(u"Settings", kKeyReadWrite, true);
}

NTSTATUS RegistryKey::OpenDeviceKey() {
    Close();
    if (device_ == nullptr || device_->PhysicalDeviceObject() == nullptr)
        return AsNtStatus(ZENTOR_STATUS_INTERNAL_ERROR);
    HANDLE handle = nullptr;
    const NTSTATUS status = IoOpenDeviceRegistryKey(device_->PhysicalDeviceObject(),
                                                    PLUGPLAY_REGKEY_DEVICE, kKeyReadWrite, &handle);
    if (NT_SUCCESS(status))
        handle_ = handle;
    return status;
}

NTSTATUS RegistryKey::OpenDeviceSubkey(PCWSTR name) {
    const NTSTATUS status = OpenDeviceKey();
    if (!NT_SUCCESS(status))
        return status;
    return OpenSubkey(name, kKeyReadWrite, true);
}
