// UsbFunctionDevice: stop, surprise removal, removal and power changes.
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "zentor_message.h"

void UsbFunctionDevice::Teardown(bool connected, bool full) {
    if (inDeviceList_) {
        driver_->Stop();
        driver_->Unprepare(0);
    }
    CloseMessagePath(connected);
    configuration_.Unconfigure(Lower(), connected);
    ForgetIdleStreamBindings();
    if (full) {
        DropChannels();
        DropMidiPorts();
        // The next start loads the set-up again and makes the MIDI ports dropped here.
        hwSetupLoaded_ = false;
        EnableInterfaces(false);
        driver_->Control().UnbindDevice(this);
        driver_->RemoveDevice(this);
    }
    // A retry callback that runs now waits for the driver-wide mutex this thread holds; it is
    // withdrawn here (it does nothing once it gets the mutex) and waited for only when the
    // object goes.
    CancelBootRetry();
}

// The mixer is saved when the device stops, before the teardown drops the channel set; a stop
// followed by the removal saves it once (nothing changed in between).
void UsbFunctionDevice::OnStopDevice() {
    SaveMixer();
    Teardown(connected_ != 0, true);
    driver_->PostNotification(ZENTOR_MSG_DEVICE_REMOVED, nullptr, 0);
}

void UsbFunctionDevice::OnSurpriseRemoval() {
    OnStopDevice();
}

void UsbFunctionDevice::OnRemoveDevice() {
    SaveMixer();
    Teardown(connected_ != 0, true);
    ReleasePlugin();
    driver_->PostNotification(ZENTOR_MSG_DEVICE_REMOVED, nullptr, 0);
    ReleaseBusInterface();
    if (driver_->DeviceListEmpty())
        driver_->Control().Shutdown();
}

void UsbFunctionDevice::OnDevicePowerDown(DEVICE_POWER_STATE) {
    Lock();
    Teardown(connected_ != 0, false);
    booted_ = false;
    Unlock();
}

NTSTATUS UsbFunctionDevice::OnDevicePowerUp(DEVICE_POWER_STATE) {
    Lock();
    if (pnpState_ == kPnpStarted) {
        NTSTATUS status = configuration_.Load(Lower());
        if (NT_SUCCESS(status))
            status = configuration_.Select(Lower());
        if (NT_SUCCESS(status))
            status = ReadDeviceInfoRecord();
        if (NT_SUCCESS(status)) {
            booted_ = false;
            status = Boot(false);
        }
        if (status == STATUS_SUCCESS) {
            booted_ = true;
            if (NT_SUCCESS(OpenMessagePath()))
                driver_->PostNotification(ZENTOR_MSG_DEVICE_STARTED, nullptr, 0);
        }
    }
    Unlock();
    return STATUS_SUCCESS; // the device is powered whatever its boot said
}
