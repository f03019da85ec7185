// Channel ids and information, the channel configurations, S/PDIF status and through, the
// sound devices' volume and the input channels' mapping mode.
//
// Reduced: until the channel-set manager exists no device has channels, ASIO channel
// entries or sound devices: the id lists are empty, every id and sound device is unknown,
// loading a configuration answers ZENTOR_STATUS_NOT_SUPPORTED, and S/PDIF status answers the
// not-started case (zeros behind the index) since no stream starts.
#include "driver/control/ioctl_handlers.h"
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "zentor_device_records.h"
#include "zentor_records.h"

namespace ioctl {

namespace {

constexpr ULONG kChannelIdListBytes = 772;

NTSTATUS EmptyIdList(IoctlRequest& request) {
    RtlZeroMemory(request.buffer, kChannelIdListBytes);
    return STATUS_SUCCESS;
}

NTSTATUS NotFound(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
}

NTSTATUS NotYet(IoctlRequest&) {
    return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
}

// The S/PDIF status records: the u32 port index, then the state.
NTSTATUS SpdifStatus(IoctlRequest& request) {
    if (request.device->StreamsStarted())
        return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND); // no S/PDIF channel exists
    RtlZeroMemory(request.buffer + sizeof(ULONG), request.outputLength - sizeof(ULONG));
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS GetInputChannelIds(IoctlRequest& request) {
    return EmptyIdList(request);
}

NTSTATUS GetOutputChannelIds(IoctlRequest& request) {
    return EmptyIdList(request);
}

NTSTATUS GetChannelInfo(IoctlRequest& request) {
    return NotFound(request);
}

NTSTATUS SetVirtualChannels(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS SetAsioChannels(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS SetSoundDevices(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS GetSpdifInStatus(IoctlRequest& request) {
    return SpdifStatus(request);
}

NTSTATUS GetSpdifOutStatus(IoctlRequest& request) {
    return SpdifStatus(request);
}

NTSTATUS SetSpdifThrough(IoctlRequest& request) {
    return NotYet(request);
}

NTSTATUS GetSoundDeviceVolume(IoctlRequest& request) {
    return NotFound(request);
}

NTSTATUS SetSoundDeviceVolume(IoctlRequest& request) {
    return NotFound(request);
}

namespace {

// The mapping-mode record names an I2S input; there is none yet.
NTSTATUS MappingMode(IoctlRequest& request) {
    if (request.As<ZENTOR_CHANNEL_MAPPING_MODE>()->PortType != ZENTOR_PORT_TYPE_I2S)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
}

} // namespace

NTSTATUS GetChannelMappingMode(IoctlRequest& request) {
    return MappingMode(request);
}

NTSTATUS SetChannelMappingMode(IoctlRequest& request) {
    return MappingMode(request);
}

} // namespace ioctl
