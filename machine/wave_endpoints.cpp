#include "machine/wave_endpoints.h"

#include <algorithm>

#include "peers/ks_audio/ks_audio.h"

namespace machine {
namespace {

bool IsCapture(const ZENTOR_KS_ENDPOINT& endpoint) {
    return endpoint.Type == ZENTOR_KS_ENDPOINT_CAPTURE ||
           (endpoint.Type == ZENTOR_KS_ENDPOINT_CAPTURE_KIND2 && endpoint.Channels != 0);
}

bool IsRender(const ZENTOR_KS_ENDPOINT& endpoint) {
    return endpoint.Type == ZENTOR_KS_ENDPOINT_RENDER ||
           endpoint.Type == ZENTOR_KS_ENDPOINT_RENDER_KIND1 ||
           (endpoint.Type == ZENTOR_KS_ENDPOINT_RENDER_KIND2 && endpoint.Channels != 0);
}

} // namespace

platform::win32::WaveDeviceList KsWaveDevices() {
    platform::win32::WaveDeviceList devices;
    for (const auto& ks : peers::ks_audio::Devices()) {
        if (!ks->Bound())
            continue;
        const ZENTOR_KS_ENDPOINT_LIST list = ks->Endpoints();
        const ULONG count = std::min<ULONG>(list.Count, ZENTOR_KS_MAX_ENDPOINTS);
        for (ULONG i = 0; i < count; ++i) {
            const ZENTOR_KS_ENDPOINT& endpoint = list.Entries[i];
            // The driver terminates its names; read no further than the field in any case.
            const WCHAR* name = endpoint.Name;
            const std::u16string text(name, std::find(name, name + ZENTOR_KS_NAME_CHARS, 0));
            const platform::win32::WaveDevice device{text, static_cast<WORD>(endpoint.Channels)};
            if (IsRender(endpoint))
                devices.outputs.push_back(device);
            else if (IsCapture(endpoint))
                devices.inputs.push_back(device);
        }
    }
    return devices;
}

} // namespace machine
