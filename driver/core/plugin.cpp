// UsbFunctionDevice: the optional plug-in of an upper filter driver.
#include "driver/core/kernel_driver.h"
#include "driver/core/log_event.h"
#include "driver/core/usb_function_device.h"

// The query goes to the top of the device's own stack: only there can an upper filter answer.
NTSTATUS UsbFunctionDevice::SendPluginQuery(ZENTOR_PLUGIN_INTERFACE* record) {
    PDEVICE_OBJECT top = IoGetAttachedDeviceReference(deviceObject_);
    const NTSTATUS status = UsbDevice::QueryInterfaceOf(
        top, ZENTOR_PLUGIN_INTERFACE_GUID, reinterpret_cast<PINTERFACE>(record),
        ZENTOR_PLUGIN_INTERFACE_VERSION, sizeof *record);
    ObDereferenceObject(top);
    return status;
}

NTSTATUS UsbFunctionDevice::OpenPlugin() {
    ZENTOR_PLUGIN_INTERFACE record{};
    record.Size = sizeof record;
    record.Version = ZENTOR_PLUGIN_INTERFACE_VERSION;
    record.Host = &pluginHost_;
    if (!NT_SUCCESS(SendPluginQuery(&record)))
        return STATUS_UNSUCCESSFUL; // no plug-in: normal, nothing logged
    IZentorPlugin* plugin = record.Plugin;
    PCWSTR failure = nullptr;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (plugin == nullptr) {
        failure = log_text::kPluginNullInterface;
    } else if (plugin->Version() != ZENTOR_PLUGIN_INTERFACE_VERSION) {
        failure = log_text::kPluginVersionMismatch;
    } else {
        status = plugin->Create();
        if (status != STATUS_SUCCESS)
            failure = log_text::kPluginCreateFailed;
    }
    if (failure != nullptr) {
        LogEvent(deviceObject_, LogError, failure, status);
        if (plugin != nullptr)
            ReleasePlugin();
        return STATUS_UNSUCCESSFUL;
    }
    const KIRQL irql = driver_->LockSpin();
    plugin_ = plugin;
    pluginSide_[0] = pluginSide_[1] = false;
    driver_->UnlockSpin(irql);
    return STATUS_SUCCESS;
}

void UsbFunctionDevice::ReleasePlugin() {
    const KIRQL irql = driver_->LockSpin();
    plugin_ = nullptr;
    pluginSide_[0] = pluginSide_[1] = false;
    driver_->UnlockSpin(irql);
    ZENTOR_PLUGIN_INTERFACE record{};
    record.Size = sizeof record;
    record.Version = ZENTOR_PLUGIN_INTERFACE_VERSION;
    record.Host = nullptr; // the driver is gone
    SendPluginQuery(&record);
}
