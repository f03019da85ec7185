// The wave device queries over the machine's sound endpoints.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "platform/win32/mmeapi.h"
#include "platform/win32/subsystem.h"

using platform::win32::Subsystem;
using platform::win32::WaveDevice;

namespace {

// Manufacturer and product ids of a driver that has none registered.
constexpr WORD kUnknownManufacturer = 0xFFFF;
constexpr DWORD kStereoFormats =
    WAVE_FORMAT_1S16 | WAVE_FORMAT_4S16 | WAVE_FORMAT_48S16 | WAVE_FORMAT_96S16;

template <typename Caps>
void Describe(const WaveDevice& device, Caps* caps) {
    *caps = Caps{};
    caps->wMid = kUnknownManufacturer;
    caps->wPid = kUnknownManufacturer;
    caps->vDriverVersion = 0x0100;
    const std::size_t length = std::min<std::size_t>(device.name.size(), MAXPNAMELEN - 1);
    std::copy_n(device.name.data(), length, caps->szPname);
    caps->dwFormats = kStereoFormats;
    caps->wChannels = device.channels;
}

template <typename Caps>
MMRESULT Capabilities(const std::vector<WaveDevice>& devices, UINT_PTR id, Caps* caps, UINT size) {
    if (caps == nullptr)
        return MMSYSERR_INVALPARAM;
    if (id >= devices.size())
        return MMSYSERR_BADDEVICEID;
    Caps full;
    Describe(devices[id], &full);
    if constexpr (std::is_same_v<Caps, WAVEOUTCAPSW>)
        full.dwSupport = WAVECAPS_VOLUME | WAVECAPS_LRVOLUME | WAVECAPS_SAMPLEACCURATE;
    std::memcpy(caps, &full, std::min<std::size_t>(size, sizeof full));
    return MMSYSERR_NOERROR;
}

} // namespace

UINT waveOutGetNumDevs() {
    return static_cast<UINT>(Subsystem::Current().WaveDevices().outputs.size());
}

UINT waveInGetNumDevs() {
    return static_cast<UINT>(Subsystem::Current().WaveDevices().inputs.size());
}

MMRESULT waveOutGetDevCapsW(UINT_PTR uDeviceID, LPWAVEOUTCAPSW pwoc, UINT cbwoc) {
    return Capabilities(Subsystem::Current().WaveDevices().outputs, uDeviceID, pwoc, cbwoc);
}

MMRESULT waveInGetDevCapsW(UINT_PTR uDeviceID, LPWAVEINCAPSW pwic, UINT cbwic) {
    return Capabilities(Subsystem::Current().WaveDevices().inputs, uDeviceID, pwic, cbwic);
}
