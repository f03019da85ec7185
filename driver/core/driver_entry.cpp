// The routines the system calls: the entry routine, AddDevice and unload.
#include "driver/core/driver_entry.h"
#include "driver/core/device_object_base.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/log_event.h"

namespace {

NTSTATUS AddDeviceStub(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice) {
    KernelDriver* object = KernelDriver::Get();
    return object != nullptr ? object->AddDevice(driver, physicalDevice) : STATUS_UNSUCCESSFUL;
}

VOID Unload(PDRIVER_OBJECT driver) {
    KernelDriver* object = KernelDriver::Get();
    if (object == nullptr)
        return;
    object->BeforeUnload(driver);
    delete object;
    KernelDriver::Set(nullptr);
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    auto* object = new (kTagObject) KernelDriver();
    if (object == nullptr) {
        LogEvent(driver, LogError, log_text::kInsufficientMemory, STATUS_INSUFFICIENT_RESOURCES);
        return STATUS_UNSUCCESSFUL;
    }
    KernelDriver::Set(object);
    object->SetDriverObject(driver);
    const NTSTATUS status = object->Init(registryPath);
    if (status != STATUS_SUCCESS) {
        // Unload does not run after a failed entry: nothing may stay behind.
        delete object;
        KernelDriver::Set(nullptr);
        return status;
    }
    DeviceObjectBase::RegisterDispatch(driver, !object->NoPnp());
    if (!object->NoPnp())
        driver->DriverExtension->AddDevice = AddDeviceStub;
    driver->DriverUnload = Unload;
    object->AfterEntry(registryPath);
    return STATUS_SUCCESS;
}
