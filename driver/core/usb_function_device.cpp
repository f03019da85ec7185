// UsbFunctionDevice: construction, attachment, locking and device interfaces.
#include "driver/core/usb_function_device.h"

#include "driver/core/kernel_driver.h"
#include "driver/core/log_event.h"
#include "zentor_guid.h"

UsbFunctionDevice::UsbFunctionDevice(KernelDriver* driver)
    : driver_(driver), deviceId_(driver->NextDeviceId()), channelSet_(this), midiPorts_(driver),
      messageIn_(this) {
    deviceListLink_.Initialize(this);
    isoOut_.SetProcessing(&outputSteps_);
    CopyBounded(ksEnumeratorName_, u"ZENTOR_ENUM", 40);
    CopyBounded(ksDeviceDescription_, u"ZENTOR WDM Audio Device", 80);
}

UsbFunctionDevice::~UsbFunctionDevice() {
    bootRetryTimer_.Cancel();
    endpointTimer_.Cancel();
    ReleaseBusInterface();
    RtlFreeUnicodeString(&defaultInterface_);
    RtlFreeUnicodeString(&customInterface_);
}

void UsbFunctionDevice::Lock() {
    driver_->LockMutex();
}

void UsbFunctionDevice::Unlock() {
    driver_->UnlockMutex();
}

NTSTATUS UsbFunctionDevice::Attach(PDEVICE_OBJECT physicalDevice) {
    NTSTATUS status = CreateDeviceObject(driver_->DriverObject(), nullptr, 0);
    if (!NT_SUCCESS(status)) {
        LogEvent(driver_->DriverObject(), LogError, log_text::kInsufficientMemory, status);
        return status;
    }
    if (!AttachToStack(physicalDevice)) {
        LogEvent(deviceObject_, LogError, log_text::kAttachDeviceFailed, STATUS_UNSUCCESSFUL);
        DeleteDeviceObject();
        return STATUS_UNSUCCESSFUL;
    }
    status = STATUS_SUCCESS;
    if (driver_->EnableDefaultInterface())
        status = IoRegisterDeviceInterface(physicalDevice, &ZENTOR_INTERFACE_GUID, nullptr,
                                           &defaultInterface_);
    if (NT_SUCCESS(status) && driver_->CustomGuidValid())
        status = IoRegisterDeviceInterface(physicalDevice, &driver_->CustomGuid(), nullptr,
                                           &customInterface_);
    if (!NT_SUCCESS(status)) {
        LogEvent(deviceObject_, LogError, log_text::kRegisterInterfaceFailed, status);
        DetachFromStack();
        DeleteDeviceObject();
        return status;
    }
    pnpState_ = kPnpAdded;
    deviceObject_->Flags &= ~DO_DEVICE_INITIALIZING;
    deviceObject_->Flags |= DO_POWER_PAGABLE;
    return STATUS_SUCCESS;
}

void UsbFunctionDevice::OnQueryCapabilities(PDEVICE_CAPABILITIES capabilities) {
    capabilities->SurpriseRemovalOK = 1;
}

void UsbFunctionDevice::EnableInterfaces(bool enable) {
    struct {
        UNICODE_STRING* name;
        bool* enabled;
    } interfaces[] = {{&defaultInterface_, &defaultInterfaceEnabled_},
                      {&customInterface_, &customInterfaceEnabled_}};
    for (auto& interface : interfaces) {
        if (interface.name->Buffer == nullptr || *interface.enabled == enable)
            continue;
        const NTSTATUS status = IoSetDeviceInterfaceState(interface.name, enable);
        *interface.enabled = enable && NT_SUCCESS(status);
    }
}
