// The driver's list of started devices, sorted by serial, and its record for user mode.
#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"

namespace {

// An exact, case-sensitive comparison of two zero-terminated UTF-16 strings.
int CompareSerials(PCWSTR a, PCWSTR b) {
    for (;; ++a, ++b) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (*a == 0)
            return 0;
    }
}

} // namespace

bool KernelDriver::InsertDevice(UsbFunctionDevice* device) {
    PLIST_ENTRY before = &devices_;
    for (PLIST_ENTRY entry = devices_.Flink; entry != &devices_; entry = entry->Flink) {
        if (CompareSerials(ListLink<UsbFunctionDevice>::From(entry)->Serial(), device->Serial()) >
            0) {
            before = entry;
            break;
        }
    }
    InsertTailList(before, &device->deviceListLink_.entry); // in front of `before`
    device->inDeviceList_ = true;
    const bool changed = ChooseStreamingDevices();
    CountConfigurationChange();
    return changed;
}

void KernelDriver::RemoveDevice(UsbFunctionDevice* device) {
    if (!device->inDeviceList_)
        return;
    RemoveEntryList(&device->deviceListLink_.entry);
    InitializeListHead(&device->deviceListLink_.entry);
    device->inDeviceList_ = false;
    device->SetStreamingDevice(false, false);
    ChooseStreamingDevices();
    CountConfigurationChange();
}

void KernelDriver::GetDeviceList(ZENTOR_DEVICE_LIST* list) {
    RtlZeroMemory(list, sizeof *list);
    for (PLIST_ENTRY entry = devices_.Flink; entry != &devices_ && list->Count < ZENTOR_MAX_DEVICES;
         entry = entry->Flink) {
        const UsbFunctionDevice* device = ListLink<UsbFunctionDevice>::From(entry);
        ZENTOR_DEVICE_DESCRIPTOR& descriptor = list->Devices[list->Count];
        descriptor.DeviceId = device->DeviceId();
        descriptor.VendorId = device->VendorId();
        descriptor.ProductId = device->ProductId();
        CopyBounded(descriptor.Serial, device->Serial(), ZENTOR_SERIAL_SHORT_CHARS);
        CopyBounded(descriptor.SerialLong, device->Serial(), ZENTOR_SERIAL_LONG_CHARS);
        descriptor.Flags = device->OnHighSpeedPort() ? ZENTOR_DEVICE_FLAG_HIGH_SPEED
                                                     : ZENTOR_DEVICE_FLAG_FULL_SPEED;
        if (device->PluginAttached())
            descriptor.Flags |= ZENTOR_DEVICE_FLAG_PLUGIN;
        if (device->StreamingDevice())
            descriptor.Flags |= ZENTOR_DEVICE_FLAG_STREAMING;
        ++list->Count;
    }
}

UsbFunctionDevice* KernelDriver::FindDevice(ULONGLONG deviceId) {
    for (PLIST_ENTRY entry = devices_.Flink; entry != &devices_; entry = entry->Flink) {
        UsbFunctionDevice* device = ListLink<UsbFunctionDevice>::From(entry);
        if (device->DeviceId() == deviceId)
            return device;
    }
    return nullptr;
}

UsbFunctionDevice* KernelDriver::NextDevice(UsbFunctionDevice* device) {
    PLIST_ENTRY next = device != nullptr ? device->deviceListLink_.entry.Flink : devices_.Flink;
    return next != &devices_ ? ListLink<UsbFunctionDevice>::From(next) : nullptr;
}
