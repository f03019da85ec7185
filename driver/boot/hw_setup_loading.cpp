// UsbFunctionDevice: the hardware set-up loading that completes a boot: the installation's
// block into the channel set, and the endpoint configuration the application firmware gets.
// The MIDI ports come from the same block.
#include "driver/boot/endpoint_config.h"
#include "driver/core/pool.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"

NTSTATUS UsbFunctionDevice::LoadHwSetup() {
    if (hwSetupLoaded_)
        return STATUS_SUCCESS;
    auto* block = static_cast<ZENTOR_HW_SETUP_BLOCK*>(
        AllocateZeroed(sizeof(ZENTOR_HW_SETUP_BLOCK), kTagObject));
    if (block == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    // A device key without a hardware set-up leaves the block empty: the device offers no rate.
    ReadHwSetup(block);
    NTSTATUS status = channelSet_.LoadHwSetup(*block);
    if (NT_SUCCESS(status))
        status = midiPorts_.Create(*block, Lower().LowerDevice());
    if (NT_SUCCESS(status)) {
        BuildEndpointConfig(*block, endpointConfig_);
        hwSetupLoaded_ = true;
    }
    ExFreePoolWithTag(block, kTagObject);
    return status;
}
