// UsbFunctionDevice: the sound devices' volume records, and the endpoint changes they cause.
#include "driver/control/ks_child_device.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

namespace {

// Endpoints changed during the delay collect in changedEndpoints_ and are told in one round.
constexpr ULONG kEndpointChangeDelayMs = 100;

} // namespace

NTSTATUS UsbFunctionDevice::GetSoundDeviceVolume(ZENTOR_SOUND_DEVICE_VOLUME* record) {
    // Direction and EndpointId are read from the same record that receives the volume, so the
    // caller fills them in first.
    const SoundDevice* device = channelSet_.FindSoundDevice(record->Direction, record->EndpointId);
    if (device == nullptr)
        return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    device->GetVolume(record);
    return STATUS_SUCCESS;
}

NTSTATUS UsbFunctionDevice::SetSoundDeviceVolume(const ZENTOR_SOUND_DEVICE_VOLUME& record) {
    SoundDevice* device = channelSet_.FindSoundDevice(record.Direction, record.EndpointId);
    if (device == nullptr)
        return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    // A false result is still success for the caller, but no endpoint is listed and the timer is
    // not armed.
    if (!device->SetVolume(record))
        return STATUS_SUCCESS;
    // An endpoint changed several times before the timer expires is listed once. The size test
    // below keeps the append inside the array.
    bool listed = false;
    for (ULONG i = 0; i < changedEndpointCount_; ++i)
        listed = listed || changedEndpoints_[i] == device->id;
    if (!listed && changedEndpointCount_ < sizeof changedEndpoints_ / sizeof changedEndpoints_[0])
        changedEndpoints_[changedEndpointCount_++] = device->id;
    endpointTimer_.Arm(kEndpointChangeDelayMs, deviceObject_, EndpointTimerExpired, this);
    return STATUS_SUCCESS;
}

// Under the driver-wide mutex: each changed sound device is told to the KS children whose KS
// audio driver is bound.
VOID UsbFunctionDevice::EndpointTimerExpired(PDEVICE_OBJECT, PVOID context, PVOID) {
    auto* self = static_cast<UsbFunctionDevice*>(context);
    self->Lock();
    self->ForEachChild([&](ChildDeviceBase* child) {
        // The cast is unchecked and relies on each visited child being a KsChildDevice.
        auto* ks = static_cast<KsChildDevice*>(child);
        const KIRQL irql = self->driver_->LockSpin();
        for (ULONG i = 0; i < self->changedEndpointCount_; ++i)
            ks->Client().EndpointChanged(self->changedEndpoints_[i]);
        self->driver_->UnlockSpin(irql);
    });
    // The list is emptied after the last child, because every child walks the same list. The total
    // grows by endpoints, not by calls: 2 endpoints told to 3 children add 2.
    self->endpointNotices_ += self->changedEndpointCount_;
    self->changedEndpointCount_ = 0;
    self->Unlock();
}
