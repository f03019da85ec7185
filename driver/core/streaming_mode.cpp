// The streaming mode: one streaming device (0) or every device (1), and in mode 0 the device a
// client chooses, remembered as "PreferredStreamingDevice".
#include "driver/core/kernel_driver.h"
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "zentor_message.h"

namespace {

// The preferred-device value of a device: three identity words and eight serial bytes of its
// device information record.
ZENTOR_PREFERRED_DEVICE_VALUE PreferredValueOf(const UsbFunctionDevice& device) {
    ZENTOR_PREFERRED_DEVICE_VALUE value{};
    value.Size = sizeof value;
    RtlCopyMemory(value.Identity, device.DeviceInfo() + 8, sizeof value.Identity);
    RtlCopyMemory(value.Serial, device.DeviceInfo() + 16, sizeof value.Serial);
    return value;
}

} // namespace

NTSTATUS KernelDriver::SetStreamingMode(const ZENTOR_STREAMING_MODE_SETTING& setting) {
    const ULONG mode = setting.Mode;
    const ULONGLONG deviceId = setting.DeviceId;
    if (mode > ZENTOR_STREAMING_MODE_ALL)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    if (streamingState_ != ZENTOR_STREAMING_STATE_DOWN &&
        streamingState_ != ZENTOR_STREAMING_STATE_UNSUPPORTED)
        return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    if (usage_.ksStreams != 0 || usage_.ksMidiPins != 0)
        return AsNtStatus(ZENTOR_STATUS_SOUND_DEVICE_IN_USE);

    if (mode == ZENTOR_STREAMING_MODE_SINGLE) {
        UsbFunctionDevice* chosen = deviceId != 0 ? FindDevice(deviceId) : nullptr;
        if (deviceId == 0) {
            chosen = PreferredDevice();
            if (chosen == nullptr && !DeviceListEmpty())
                chosen = ListLink<UsbFunctionDevice>::From(devices_.Flink);
        }
        if (chosen == nullptr)
            return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
        // The choice is remembered, chosen by id or for the caller, so that choosing the
        // streaming devices again (below, and as devices come and go) keeps it; a choice that
        // cannot be stored is refused and nothing changes.
        const ZENTOR_PREFERRED_DEVICE_VALUE value = PreferredValueOf(*chosen);
        RegistryKey settings(this);
        NTSTATUS status = settings.OpenSettings();
        if (NT_SUCCESS(status))
            status = settings.SetBinary(u"PreferredStreamingDevice", &value, sizeof value);
        if (!NT_SUCCESS(status))
            return status;
        for (PLIST_ENTRY entry = devices_.Flink; entry != &devices_; entry = entry->Flink) {
            UsbFunctionDevice* device = ListLink<UsbFunctionDevice>::From(entry);
            device->SetStreamingDevice(device == chosen, device == chosen);
        }
    }

    streamingMode_ = mode;
    RegistryKey settings(this);
    if (NT_SUCCESS(settings.OpenSettings()))
        settings.SetDword(u"StreamingMode", mode);
    settings.Close();
    ChooseStreamingDevices();
    PostNotification(ZENTOR_MSG_DEVICE_LIST_CHANGED, nullptr, 0);
    CountConfigurationChange();
    return STATUS_SUCCESS;
}
