// The device's side of its matrix mixer: the mixer's host (spin lock, notifications with the
// device id, the "Mixer" key), the device options, the level-meter role, the save at device
// stop, the plug-in's channel counts and input monitoring.
#include "driver/core/kernel_driver.h"
#include "driver/core/registry_key.h"
#include "driver/core/usb_function_device.h"

KIRQL UsbFunctionDevice::LockMixer() {
    return driver_->LockSpin();
}

void UsbFunctionDevice::UnlockMixer(KIRQL irql) {
    driver_->UnlockSpin(irql);
}

void UsbFunctionDevice::PostMixerNotification(ULONG code, const ClientConnection* sender) {
    driver_->PostNotification(code, sender, &deviceId_, sizeof deviceId_);
}

NTSTATUS UsbFunctionDevice::OpenMixerKey(RegistryKey& key) {
    RegistryKey device(this);
    const NTSTATUS status = device.OpenDeviceKey();
    if (!NT_SUCCESS(status))
        return status;
    return key.Open(device.Handle(), u"Mixer", kKeyReadWrite, true);
}

void UsbFunctionDevice::SetDeviceOption(ULONG which, UCHAR value) {
    deviceOptions_[which & 1] = value;
    const KIRQL irql = driver_->LockSpin();
    mixer_.SetOptions(deviceOptions_[0] != 0, deviceOptions_[1] != 0);
    driver_->UnlockSpin(irql);
}

void UsbFunctionDevice::SwitchLevelMeters(bool on) {
    const KIRQL irql = driver_->LockSpin();
    mixer_.ResetMeters(on ? 1 : 0);
    driver_->UnlockSpin(irql);
}

void UsbFunctionDevice::SaveMixer() {
    mixer_.SaveToRegistry(); // failures are reported to no one
}

ULONG UsbFunctionDevice::PluginHost::ChannelCount(ULONG which) {
    MatrixMixer& mixer = device_->Mixer();
    return which == 0 ? mixer.InputCount() : which == 1 ? mixer.OutputCount() : 0;
}

bool UsbFunctionDevice::HardwareInputRouted() const {
    return mixer_.InputMonitoring();
}
