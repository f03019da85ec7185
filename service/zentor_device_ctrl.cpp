#include "service/zentor_device_ctrl.h"

#include "lib/wn/wn_string.h"
#include "zentor.h"

namespace {
// Read, create subkey and set value.
constexpr REGSAM kKeyAccess = 0x2001F;
} // namespace

void ZentorDeviceCtrl::GetKeyName(WCHAR* name, size_t size) const {
    // The serial field need not hold a terminator: copy within the field.
    WCHAR serial[ZENTOR_SERIAL_SHORT_CHARS + 1] = {};
    for (DWORD i = 0; i < ZENTOR_SERIAL_SHORT_CHARS && Descriptor().Serial[i] != 0; ++i)
        serial[i] = Descriptor().Serial[i];
    WnCopyString(name, serial, size);
}

DWORD ZentorDeviceCtrl::SetVirtualChannels(const ZENTOR_VIRTUAL_CHANNEL_CONFIG& config) {
    return IoControl(ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS, &config, sizeof config, nullptr, 0);
}

DWORD ZentorDeviceCtrl::SetAsioChannels(const ZENTOR_ASIO_CHANNEL_CONFIG& config) {
    return IoControl(ZENTOR_IOCTL_SET_ASIO_CHANNELS, &config, sizeof config, nullptr, 0);
}

DWORD ZentorDeviceCtrl::SetSoundDevices(const ZENTOR_SOUND_DEVICE_CONFIG& config) {
    return IoControl(ZENTOR_IOCTL_SET_SOUND_DEVICES, &config, sizeof config, nullptr, 0);
}

DWORD ZentorDeviceCtrl::SetGpioOutput(DWORD line, DWORD value) {
    if (const DWORD result = SetGpio(line, value))
        return result;
    return SetGpioMode(line, 8);
}

bool ZentorDeviceCtrl::HasDsdPorts() {
    ZENTOR_HW_SETUP_BLOCK block{};
    if (GetHwSetup(&block) != 0)
        return false;
    const DWORD count = block.Count < 10 ? block.Count : 10;
    for (DWORD r = 0; r < count; ++r)
        for (DWORD p = 0; p < ZENTOR_HW_I2S_PORTS; ++p)
            if (block.Rates[r].I2sIn[p].Type == ZENTOR_PORT_TYPE_DSD ||
                block.Rates[r].I2sOut[p].Type == ZENTOR_PORT_TYPE_DSD)
                return true;
    return false;
}

DWORD ZentorDeviceKey::Open() {
    if (key_.IsOpen())
        return 0;
    WnRegKey service;
    if (const DWORD result = service.Create(HKEY_LOCAL_MACHINE, registryPath_, kKeyAccess))
        return result;
    WnRegKey devices;
    if (const DWORD result = devices.Create(service.GetKey(), u"Devices", kKeyAccess))
        return result;
    WCHAR name[ZENTOR_SERIAL_SHORT_CHARS + 1];
    device_.GetKeyName(name, ZENTOR_SERIAL_SHORT_CHARS + 1);
    return key_.Create(devices.GetKey(), name, kKeyAccess);
}
