#include "lib/zentor/zentor_device.h"

#include <cstring>

#include "lib/wn/wn_string.h"
#include "zentor_ioctl.h"
#include "zentor_status.h"

namespace {

// The largest byte length a control request carries.
constexpr DWORD kMaxLength = 0xFFFFFFFFu;

} // namespace

ZentorDevice::ZentorDevice() : descriptor_{}, driverName_{} {}

ZentorDevice::~ZentorDevice() {
    Close();
}

DWORD ZentorDevice::Open(const WCHAR* driverName, const ZENTOR_DEVICE_DESCRIPTOR& descriptor) {
    WnCopyString(driverName_, driverName, kZentorNameChars);
    descriptor_ = descriptor;
    DWORD result = ZentorApiContext::Open(driverName_);
    if (result != 0)
        return result;
    const ULONGLONG id = descriptor_.DeviceId;
    result = IoControl(ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id, nullptr, 0);
    if (result == 0)
        result = OnOpened();
    if (result != 0)
        Close();
    return result;
}

DWORD ZentorDevice::OnOpened() {
    return 0;
}

DWORD ZentorDevice::GetDigitalInputState(DWORD index, ZENTOR_SPDIF_IN_STATUS* state) {
    *state = {};
    state->PortIndex = index;
    return IoControl(ZENTOR_IOCTL_GET_SPDIF_IN_STATUS, state, sizeof *state, state, sizeof *state);
}

DWORD ZentorDevice::SetDigitalThru(DWORD first, DWORD second, bool enable) {
    const ZENTOR_SPDIF_THROUGH through{first, second, enable ? 1u : 0u};
    return IoControl(ZENTOR_IOCTL_SET_SPDIF_THROUGH, &through, sizeof through, nullptr, 0);
}

DWORD ZentorDevice::GetDigitalThru(DWORD first, DWORD second, bool* enabled) {
    ZENTOR_SPDIF_THROUGH through{first, second, 0};
    const DWORD result = IoControl(ZENTOR_IOCTL_GET_SPDIF_THROUGH, &through, sizeof through,
                                   &through, sizeof through);
    if (result == 0)
        *enabled = through.Enable != 0;
    return result;
}

DWORD ZentorDevice::InPlaceArray(DWORD code, void* entries, DWORD count, DWORD entrySize) {
    if (count > kMaxLength / entrySize || (entries == nullptr && count != 0))
        return ZENTOR_STATUS_INVALID_PARAMETER;
    const DWORD length = count * entrySize;
    return IoControl(code, entries, length, entries, length);
}

DWORD ZentorDevice::GetMixerInputMeters(ZENTOR_METER_ENTRY* entries, DWORD count) {
    return InPlaceArray(ZENTOR_IOCTL_GET_MIXER_INPUT_METERS, entries, count, sizeof *entries);
}

DWORD ZentorDevice::GetMixerOutputMeters(ZENTOR_METER_ENTRY* entries, DWORD count) {
    return InPlaceArray(ZENTOR_IOCTL_GET_MIXER_OUTPUT_METERS, entries, count, sizeof *entries);
}

DWORD ZentorDevice::GetOutputVolumes(ZENTOR_MIXER_OUTPUT_GAIN* gains, DWORD count) {
    return InPlaceArray(ZENTOR_IOCTL_GET_MIXER_OUTPUT_GAINS, gains, count, sizeof *gains);
}

DWORD ZentorDevice::SetOutputVolumes(ZENTOR_MIXER_OUTPUT_GAIN* gains, DWORD count) {
    return InPlaceArray(ZENTOR_IOCTL_SET_MIXER_OUTPUT_GAINS, gains, count, sizeof *gains);
}

DWORD ZentorDevice::GetMixerConnections(ZENTOR_MIXER_CROSSPOINT* crosspoints, DWORD count) {
    return InPlaceArray(ZENTOR_IOCTL_GET_MIXER_CROSSPOINTS, crosspoints, count,
                        sizeof *crosspoints);
}

DWORD ZentorDevice::SetMixerConnections(ZENTOR_MIXER_CROSSPOINT* crosspoints, DWORD count) {
    return InPlaceArray(ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS, crosspoints, count,
                        sizeof *crosspoints);
}

DWORD ZentorDevice::GetMixerNodes(DWORD selector, ULONG* nodes, DWORD capacity, DWORD* count) {
    *count = 0;
    if (capacity > kMaxLength / sizeof *nodes || (nodes == nullptr && capacity != 0))
        return ZENTOR_STATUS_INVALID_PARAMETER;
    DWORD bytes = 0;
    const DWORD result = IoControl(ZENTOR_IOCTL_GET_MIXER_NODES, &selector, sizeof selector, nodes,
                                   capacity * sizeof *nodes, &bytes);
    if (result == 0)
        *count = bytes / sizeof *nodes;
    return result;
}

DWORD ZentorDevice::SetChannelMappingMode(ULONGLONG channelId, DWORD mode) {
    const ZENTOR_CHANNEL_MAPPING_MODE mapping{ZentorChannelPortType(channelId),
                                              ZentorChannelPortIndex(channelId), mode};
    return IoControl(ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, &mapping, sizeof mapping, nullptr, 0);
}

DWORD ZentorDevice::GetChannelMappingMode(ULONGLONG channelId, DWORD* mode) {
    ZENTOR_CHANNEL_MAPPING_MODE mapping{ZentorChannelPortType(channelId),
                                        ZentorChannelPortIndex(channelId), 0};
    const DWORD result = IoControl(ZENTOR_IOCTL_GET_CHANNEL_MAPPING_MODE, &mapping, sizeof mapping,
                                   &mapping, sizeof mapping);
    if (result == 0)
        *mode = mapping.Mode;
    return result;
}

DWORD ZentorDevice::TransferSerialBus(ZENTOR_SPI_TRANSFER* transfer) {
    return IoControl(ZENTOR_IOCTL_SPI_TRANSFER, transfer, sizeof *transfer, transfer,
                     sizeof *transfer);
}

DWORD ZentorDevice::SetGpioMode(DWORD line, DWORD mode) {
    const ZENTOR_GPIO_REQUEST request{line, mode};
    return IoControl(ZENTOR_IOCTL_SET_GPIO_MODE, &request, sizeof request, nullptr, 0);
}

DWORD ZentorDevice::GetGpio(DWORD line, DWORD* value) {
    ZENTOR_GPIO_REQUEST request{line, 0};
    const DWORD result =
        IoControl(ZENTOR_IOCTL_GET_GPIO, &request, sizeof request, &request, sizeof request);
    if (result == 0)
        *value = request.Value;
    return result;
}

DWORD ZentorDevice::SetGpio(DWORD line, DWORD value) {
    const ZENTOR_GPIO_REQUEST request{line, value};
    return IoControl(ZENTOR_IOCTL_SET_GPIO, &request, sizeof request, nullptr, 0);
}

DWORD ZentorDevice::GetHwSetup(ZENTOR_HW_SETUP_BLOCK* block) {
    return IoControl(ZENTOR_IOCTL_GET_HW_SETUP, nullptr, 0, block, sizeof *block);
}

DWORD ZentorDevice::GetEndpointVolume(DWORD direction, DWORD endpointId,
                                      ZENTOR_SOUND_DEVICE_VOLUME* volume) {
    *volume = {};
    volume->Direction = direction;
    volume->EndpointId = endpointId;
    return IoControl(ZENTOR_IOCTL_GET_SOUND_DEVICE_VOLUME, volume, sizeof *volume, volume,
                     sizeof *volume);
}

DWORD ZentorDevice::SetEndpointVolume(const ZENTOR_SOUND_DEVICE_VOLUME& volume) {
    return IoControl(ZENTOR_IOCTL_SET_SOUND_DEVICE_VOLUME, &volume, sizeof volume, nullptr, 0);
}
