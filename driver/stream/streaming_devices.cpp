// Which devices of the device list take part in streaming.
#include "driver/core/kernel_driver.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

// The stored preferred device; false when there is none that is well formed.
bool ReadPreferredDevice(KernelDriver* driver, ZENTOR_PREFERRED_DEVICE_VALUE* value) {
    RegistryKey settings(driver);
    if (!NT_SUCCESS(settings.OpenSettings()))
        return false;
    ULONG stored = 0;
    if (!NT_SUCCESS(
            settings.QueryBinary(u"PreferredStreamingDevice", value, sizeof *value, &stored)))
        return false;
    // Both the number of bytes read and the size recorded inside the value must equal the
    // structure's size. A value of another length counts as no preference.
    return stored == sizeof *value && value->Size == sizeof *value;
}

// Identity and serial must both match, so a second device with the same identity but another
// serial is not taken for the preferred one.
bool Matches(const UsbFunctionDevice* device, const ZENTOR_PREFERRED_DEVICE_VALUE& value) {
    return RtlEqualMemory(device->DeviceInfo() + 8, value.Identity, sizeof value.Identity) &&
           RtlEqualMemory(device->DeviceInfo() + 16, value.Serial, sizeof value.Serial);
}

} // namespace

// Null means either that no usable preference is stored or that the preferred device is not in the
// list; callers cannot tell the two apart.
UsbFunctionDevice* KernelDriver::PreferredDevice() {
    ZENTOR_PREFERRED_DEVICE_VALUE value{};
    if (!ReadPreferredDevice(this, &value))
        return nullptr;
    for (PLIST_ENTRY entry = devices_.Flink; entry != &devices_; entry = entry->Flink) {
        UsbFunctionDevice* device = ListLink<UsbFunctionDevice>::From(entry);
        if (Matches(device, value))
            return device;
    }
    return nullptr;
}

// Sets the streaming and primary flags of the listed devices and returns whether a flag changed.
// In the mode for all devices each one streams and the first in the list is primary; otherwise one
// device is both, the preferred one or, failing that, the first. For example, with A, B and C all
// streaming, a change to the single mode with B preferred turns A and C off and makes B primary.
bool KernelDriver::ChooseStreamingDevices() {
    UsbFunctionDevice* preferred = PreferredDevice();
    UsbFunctionDevice* streamingNow = nullptr;
    UsbFunctionDevice* first = nullptr;
    bool anyNotStreaming = false;
    for (PLIST_ENTRY entry = devices_.Flink; entry != &devices_; entry = entry->Flink) {
        UsbFunctionDevice* device = ListLink<UsbFunctionDevice>::From(entry);
        if (first == nullptr)
            first = device;
        if (!device->StreamingDevice())
            anyNotStreaming = true;
        else if (streamingNow == nullptr)
            streamingNow = device;
    }
    // In the single mode a missing preferred device never takes this exit, since streamingNow must
    // be non-null and equal to it. The loop below then compares flags with the first device as the
    // choice, and still returns false if they already fit.
    if (streamingMode_ == ZENTOR_STREAMING_MODE_ALL
            ? !anyNotStreaming
            : streamingNow != nullptr && streamingNow == preferred)
        return false;
    bool changed = false;
    UsbFunctionDevice* chosen = preferred != nullptr ? preferred : first;
    for (PLIST_ENTRY entry = devices_.Flink; entry != &devices_; entry = entry->Flink) {
        UsbFunctionDevice* device = ListLink<UsbFunctionDevice>::From(entry);
        const bool streaming = streamingMode_ == ZENTOR_STREAMING_MODE_ALL || device == chosen;
        const bool primary =
            streamingMode_ == ZENTOR_STREAMING_MODE_ALL ? device == first : device == chosen;
        // Compared before the setter overwrites the old flags; one difference is enough to keep
        // changed true for the rest of the loop.
        changed = changed || device->StreamingDevice() != streaming ||
                  device->PrimaryStreamingDevice() != primary;
        device->SetStreamingDevice(streaming, primary);
    }
    return changed;
}

// The union over the streaming devices, not the intersection: masks 0x3 and 0x6 give 0x7, so a
// rate in the result may be missing from one of them. Without a streaming device it is 0.
ULONG KernelDriver::SupportedRateMask() {
    ULONG mask = 0;
    for (PLIST_ENTRY entry = devices_.Flink; entry != &devices_; entry = entry->Flink) {
        UsbFunctionDevice* device = ListLink<UsbFunctionDevice>::From(entry);
        if (device->StreamingDevice())
            mask |= device->ChannelSet().RateMask();
    }
    return mask;
}

// The initial status survives only when no device streams, so an empty selection is reported as a
// failure. The first device that fails ends the loop, and those started before it are not stopped
// here.
NTSTATUS KernelDriver::StartDevices() {
    NTSTATUS status = AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device)) {
        if (!device->StreamingDevice())
            continue;
        status = device->Start(CurrentRate());
        if (!NT_SUCCESS(status))
            return status;
    }
    return status;
}

// Same pattern as StartDevices: not found without a streaming device, otherwise the first failure
// or success.
NTSTATUS KernelDriver::RunDevices() {
    NTSTATUS status = AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device)) {
        if (!device->StreamingDevice())
            continue;
        status = device->Run();
        if (!NT_SUCCESS(status))
            return status;
    }
    return status;
}

// Unlike starting, this covers devices not marked as streaming too and goes on after a failure, so
// one failing device does not keep the others from being stopped. The first failure is returned.
NTSTATUS KernelDriver::StopDevices() {
    NTSTATUS first = STATUS_SUCCESS;
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device)) {
        const NTSTATUS status = device->Stop();
        if (NT_SUCCESS(first) && !NT_SUCCESS(status))
            first = status;
    }
    return first;
}

void KernelDriver::UnprepareDevices(ULONG nextRate, ULONG argument) {
    // ASIO hosts lose their channel bindings (their page and event stay).
    control_.RemoveAsioBindings();
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device))
        device->Unprepare(nextRate, argument);
}

bool KernelDriver::AnyStreamsPrepared() {
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device))
        if (device->StreamingDevice() && device->StreamsPrepared())
            return true;
    return false;
}

void KernelDriver::GetChannelIdList(bool input, ZENTOR_CHANNEL_ID_LIST* list) {
    // Cleared once before the loop, because each streaming device appends its identifiers to what
    // the earlier ones left.
    RtlZeroMemory(list, sizeof *list);
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device))
        if (device->StreamingDevice())
            device->ChannelSet().AppendChannelIds(input, list);
}

// A device that fails the lookup only passes the search on to the next; its own status is dropped,
// and the caller sees not found once no streaming device has answered.
NTSTATUS KernelDriver::GetChannelInfo(ULONGLONG id, ZENTOR_CHANNEL_INFO* info) {
    for (UsbFunctionDevice* device = NextDevice(nullptr); device != nullptr;
         device = NextDevice(device))
        if (device->StreamingDevice() && NT_SUCCESS(device->ChannelSet().GetChannelInfo(id, info)))
            return STATUS_SUCCESS;
    return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
}
