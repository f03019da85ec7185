// Channel ids and information, the channel configurations, S/PDIF status and through, the
// sound devices' volume and the input channels' mapping mode.
#include "driver/control/ioctl_handlers.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "driver/stream/hw_port.h"
#include "zentor_channel_records.h"
#include "zentor_device_records.h"
#include "zentor_records.h"

namespace ioctl {

namespace {

ULONGLONG IdOf(const IoctlRequest& request) {
    ULONGLONG id;
    RtlCopyMemory(&id, request.buffer, sizeof id);
    return id;
}

// The configuration loads: only while streaming is Down or Unsupported.
template <class Record, class Load>
NTSTATUS LoadConfiguration(IoctlRequest& request, Load load) {
    if (!request.driver->ConfigurationChangesAllowed())
        return AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE);
    Record record;
    RtlCopyMemory(&record, request.buffer, sizeof record);
    return load(request.device->ChannelSet(), record);
}

// The S/PDIF status records: the u32 port index, then the state of that port in one
// direction, read under the spin lock; zeros behind the index while the device is not
// prepared.
NTSTATUS SpdifStatus(IoctlRequest& request, bool input) {
    if (!request.device->StreamsPrepared()) {
        RtlZeroMemory(request.buffer + sizeof(ULONG), request.outputLength - sizeof(ULONG));
        return STATUS_SUCCESS;
    }
    ULONG index;
    RtlCopyMemory(&index, request.buffer, sizeof index);
    HwPort* port = request.device->ChannelSet().FindChannel(input, index, ZENTOR_PORT_TYPE_SPDIF);
    if (port == nullptr)
        return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    const KIRQL irql = request.driver->LockSpin();
    const NTSTATUS status =
        input ? port->GetSpdifInStatus(request.buffer) : port->GetSpdifOutStatus(request.buffer);
    request.driver->UnlockSpin(irql);
    return status;
}

// The I2S input a mapping-mode record names.
NTSTATUS MappingChannel(IoctlRequest& request, HwPort** port) {
    const ZENTOR_CHANNEL_MAPPING_MODE* record = request.As<ZENTOR_CHANNEL_MAPPING_MODE>();
    if (record->PortType != ZENTOR_PORT_TYPE_I2S)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    *port = request.device->ChannelSet().FindInputChannel(ZENTOR_PORT_TYPE_I2S, record->PortIndex);
    return *port != nullptr ? STATUS_SUCCESS : AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
}

} // namespace

NTSTATUS GetInputChannelIds(IoctlRequest& request) {
    request.driver->GetChannelIdList(true, request.As<ZENTOR_CHANNEL_ID_LIST>());
    return STATUS_SUCCESS;
}

NTSTATUS GetOutputChannelIds(IoctlRequest& request) {
    request.driver->GetChannelIdList(false, request.As<ZENTOR_CHANNEL_ID_LIST>());
    return STATUS_SUCCESS;
}

NTSTATUS GetChannelInfo(IoctlRequest& request) {
    ZENTOR_CHANNEL_INFO info;
    const NTSTATUS status = request.driver->GetChannelInfo(IdOf(request), &info);
    if (NT_SUCCESS(status))
        RtlCopyMemory(request.buffer, &info, sizeof info);
    return status;
}

NTSTATUS SetVirtualChannels(IoctlRequest& request) {
    return LoadConfiguration<ZENTOR_VIRTUAL_CHANNEL_CONFIG>(
        request, [](ChannelSetManager& set, const ZENTOR_VIRTUAL_CHANNEL_CONFIG& record) {
            return set.LoadVirtualChannels(record);
        });
}

NTSTATUS SetAsioChannels(IoctlRequest& request) {
    return LoadConfiguration<ZENTOR_ASIO_CHANNEL_CONFIG>(
        request, [](ChannelSetManager& set, const ZENTOR_ASIO_CHANNEL_CONFIG& record) {
            return set.LoadAsioChannels(record);
        });
}

NTSTATUS SetSoundDevices(IoctlRequest& request) {
    return LoadConfiguration<ZENTOR_SOUND_DEVICE_CONFIG>(
        request, [](ChannelSetManager& set, const ZENTOR_SOUND_DEVICE_CONFIG& record) {
            // The MIDI entries name the MIDI ports, also when the sound devices fail to load.
            MidiPortSet& midi = set.Device()->MidiPorts();
            midi.ClearConfiguration();
            const NTSTATUS status = set.LoadSoundDevices(record);
            midi.Configure(record);
            return status;
        });
}

NTSTATUS GetSpdifInStatus(IoctlRequest& request) {
    return SpdifStatus(request, true);
}

NTSTATUS GetSpdifOutStatus(IoctlRequest& request) {
    return SpdifStatus(request, false);
}

NTSTATUS SetSpdifThrough(IoctlRequest& request) {
    return request.device->SetSpdifThrough(request.As<ZENTOR_SPDIF_THROUGH>()->Enable != 0);
}

NTSTATUS GetSoundDeviceVolume(IoctlRequest& request) {
    return request.device->GetSoundDeviceVolume(request.As<ZENTOR_SOUND_DEVICE_VOLUME>());
}

NTSTATUS SetSoundDeviceVolume(IoctlRequest& request) {
    ZENTOR_SOUND_DEVICE_VOLUME record;
    RtlCopyMemory(&record, request.buffer, sizeof record);
    return request.device->SetSoundDeviceVolume(record);
}

NTSTATUS GetChannelMappingMode(IoctlRequest& request) {
    HwPort* port = nullptr;
    NTSTATUS status = MappingChannel(request, &port);
    ULONG mode = 0;
    if (NT_SUCCESS(status))
        status = port->GetMappingMode(&mode);
    if (NT_SUCCESS(status))
        request.As<ZENTOR_CHANNEL_MAPPING_MODE>()->Mode = mode;
    return status;
}

NTSTATUS SetChannelMappingMode(IoctlRequest& request) {
    HwPort* port = nullptr;
    const NTSTATUS status = MappingChannel(request, &port);
    return NT_SUCCESS(status)
               ? port->SetMappingMode(request.As<ZENTOR_CHANNEL_MAPPING_MODE>()->Mode)
               : status;
}

} // namespace ioctl
