// UsbFunctionDevice: the KS child device, created and dropped by the streaming set-up.
#include "driver/control/ks_child_device.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

NTSTATUS UsbFunctionDevice::CreateKsChild() {
    RegistryKey key(this);
    ULONG enabled = 1;
    if (NT_SUCCESS(key.OpenDeviceKey()) &&
        NT_SUCCESS(key.QueryDword(u"EnableKsInstance", &enabled)) && enabled == 0)
        return STATUS_SUCCESS;
    key.Close();

    KernelString deviceId;
    auto* child = new (kTagObject) KsChildDevice(this);
    bool created = child != nullptr && deviceId.Allocate(PagedPool, 90, true) != nullptr &&
                   NT_SUCCESS(child->CreateDeviceObject(driver_->DriverObject(), capabilities_));
    if (created) {
        FormatBounded(ksHardwareId_, sizeof ksHardwareId_ / sizeof(WCHAR), u"VID_%04X&PID_%04X&KS",
                      deviceDescriptor_.idVendor, deviceDescriptor_.idProduct);
        created = NT_SUCCESS(deviceId.Format(u"%s\\%s", ksEnumeratorName_, ksHardwareId_)) &&
                  child->SetIdentity(deviceId.Buffer(), ksDeviceDescription_, serial_);
    }
    if (!created) {
        delete child;
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    }
    InsertChild(child);
    IoInvalidateDeviceRelations(PhysicalDeviceObject(), BusRelations);
    return STATUS_SUCCESS;
}

void UsbFunctionDevice::DropKsChild() {
    if (UnreportChildren())
        IoInvalidateDeviceRelations(PhysicalDeviceObject(), BusRelations);
}
