#include "driver/core/pnp_device_base.h"

PnpDeviceBase::PnpDeviceBase() {
    InitializeCapabilities(&capabilities_);
}

void PnpDeviceBase::InitializeCapabilities(PDEVICE_CAPABILITIES capabilities) {
    RtlZeroMemory(capabilities, sizeof *capabilities);
    capabilities->Size = sizeof *capabilities;
    capabilities->Version = 1;
    capabilities->Address = 0xFFFFFFFF;
    capabilities->UINumber = 0xFFFFFFFF;
}

void PnpDeviceBase::RecordDevicePowerState(DEVICE_POWER_STATE state) {
    devicePowerState_ = state;
    POWER_STATE power;
    power.DeviceState = state;
    if (deviceObject_ != nullptr)
        PoSetPowerState(deviceObject_, DevicePowerState, power);
}

void PnpDeviceBase::SleepRemovalDelay() {
    if (removalDelayMs_ == 0)
        return;
    LARGE_INTEGER delay;
    delay.QuadPart = -static_cast<LONGLONG>(removalDelayMs_) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
}
