#include "lib/zentor/tests/wrapper_table.h"

#include <cstring>

#include "zentor_ioctl.h"
#include "zentor_status.h"

namespace zentor_test {

std::vector<UCHAR> Words(std::initializer_list<ULONG> words) {
    std::vector<UCHAR> bytes;
    for (ULONG w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<UCHAR>(w >> (8 * i)));
    return bytes;
}

std::vector<WrapperRow> WrapperRows(WrapperBuffers& b) {
    return {
        {"GetDriverInfo",
         [&b](ZentorDevice& d) { return d.GetDriverInfo(&b.info); },
         ZENTOR_IOCTL_GET_DRIVER_INFO,
         0,
         24,
         {}},
        {"GetDeviceList",
         [&b](ZentorDevice& d) { return d.GetDeviceList(&b.list); },
         ZENTOR_IOCTL_GET_DEVICE_LIST,
         0,
         1124,
         {}},
        {"WriteMessage",
         [&b](ZentorDevice& d) {
             b.message.Init(ZENTOR_MSG_TYPE_NOTIFICATION, ZENTOR_MSG_CUSTOM_EVENT);
             const UCHAR byte = 0x5A;
             b.message.SetPayload(&byte, 1);
             return d.WriteMessage(b.message);
         },
         ZENTOR_IOCTL_WRITE_MESSAGE, 33, 0,
         [] {
             // The header and exactly its one payload byte.
             std::vector<UCHAR> bytes =
                 Words({32, 1, ZENTOR_MSG_TYPE_NOTIFICATION, ZENTOR_MSG_CUSTOM_EVENT, 0, 0, 0, 0});
             bytes.push_back(0x5A);
             return bytes;
         }()},
        {"ReadMessage",
         [&b](ZentorDevice& d) { return d.ReadMessage(&b.message); },
         ZENTOR_IOCTL_READ_MESSAGE,
         0,
         544,
         {},
         ZENTOR_STATUS_NO_MORE_ITEMS},
        {"ReadNotification",
         [&b](ZentorDevice& d) { return d.ReadNotification(&b.message); },
         ZENTOR_IOCTL_READ_NOTIFICATION,
         0,
         544,
         {},
         ZENTOR_STATUS_NO_MORE_ITEMS},
        {"WriteNotification",
         [&b](ZentorDevice& d) { return d.WriteNotification(ZENTOR_MSG_SAMPLE_RATE_CHANGED); },
         ZENTOR_IOCTL_WRITE_MESSAGE, 32, 0,
         Words({32, 0, ZENTOR_MSG_TYPE_NOTIFICATION, ZENTOR_MSG_SAMPLE_RATE_CHANGED, 0, 0, 0, 0})},
        {"SetEventHandles", [&b](ZentorDevice& d) { return d.SetEventHandles(nullptr, nullptr); },
         ZENTOR_IOCTL_SET_EVENT_HANDLES, 16, 0, std::vector<UCHAR>(16, 0)},
        {"RegisterClient",
         [&b](ZentorDevice& d) { return d.RegisterClient(ZENTOR_CLIENT_LEVEL_METERS); },
         ZENTOR_IOCTL_REGISTER_CLIENT, 4, 0, Words({4})},
        {"GetSampleRates",
         [&b](ZentorDevice& d) { return d.GetSampleRates(&b.rates); },
         ZENTOR_IOCTL_GET_SAMPLE_RATES,
         0,
         48,
         {}},
        {"GetStreamingState",
         [&b](ZentorDevice& d) { return d.GetStreamingState(&b.state); },
         ZENTOR_IOCTL_GET_STREAMING_STATE,
         0,
         36,
         {}},
        {"GetDigitalInputState",
         [&b](ZentorDevice& d) {
             b.spdif = {9, 9, 9, 9};
             return d.GetDigitalInputState(1, &b.spdif);
         },
         ZENTOR_IOCTL_GET_SPDIF_IN_STATUS, 16, 16, Words({1, 0, 0, 0})},
        {"SetDigitalThru", [&b](ZentorDevice& d) { return d.SetDigitalThru(7, 8, true); },
         ZENTOR_IOCTL_SET_SPDIF_THROUGH, 12, 0, Words({7, 8, 1})},
        {"GetDigitalThru", [&b](ZentorDevice& d) { return d.GetDigitalThru(7, 8, &b.through); },
         ZENTOR_IOCTL_GET_SPDIF_THROUGH, 12, 12, Words({7, 8, 0})},
        {"GetMixerInputMeters",
         [&b](ZentorDevice& d) { return d.GetMixerInputMeters(b.meters, 5); },
         ZENTOR_IOCTL_GET_MIXER_INPUT_METERS,
         40,
         40,
         {}},
        {"GetMixerOutputMeters",
         [&b](ZentorDevice& d) { return d.GetMixerOutputMeters(b.meters, 2); },
         ZENTOR_IOCTL_GET_MIXER_OUTPUT_METERS,
         16,
         16,
         {}},
        {"GetMixerNodes",
         [&b](ZentorDevice& d) { return d.GetMixerNodes(2, b.nodes, 6, &b.count); },
         ZENTOR_IOCTL_GET_MIXER_NODES, 4, 24, Words({2})},
        {"GetOutputVolumes",
         [&b](ZentorDevice& d) { return d.GetOutputVolumes(b.gains, 3); },
         ZENTOR_IOCTL_GET_MIXER_OUTPUT_GAINS,
         24,
         24,
         {}},
        {"SetOutputVolumes",
         [&b](ZentorDevice& d) { return d.SetOutputVolumes(b.gains, 3); },
         ZENTOR_IOCTL_SET_MIXER_OUTPUT_GAINS,
         24,
         24,
         {}},
        {"GetMixerConnections",
         [&b](ZentorDevice& d) { return d.GetMixerConnections(b.crosspoints, 4); },
         ZENTOR_IOCTL_GET_MIXER_CROSSPOINTS,
         48,
         48,
         {}},
        {"SetMixerConnections",
         [&b](ZentorDevice& d) { return d.SetMixerConnections(b.crosspoints, 1); },
         ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS,
         12,
         12,
         {}},
        {"SetChannelMappingMode",
         [&b](ZentorDevice& d) { return d.SetChannelMappingMode(b.channel, 3); },
         ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE, 12, 0, Words({ZENTOR_PORT_TYPE_I2S, 2, 3})},
        {"GetChannelMappingMode",
         [&b](ZentorDevice& d) { return d.GetChannelMappingMode(b.channel, &b.value); },
         ZENTOR_IOCTL_GET_CHANNEL_MAPPING_MODE, 12, 12, Words({ZENTOR_PORT_TYPE_I2S, 2, 0})},
        {"TransferSerialBus",
         [&b](ZentorDevice& d) { return d.TransferSerialBus(&b.spi); },
         ZENTOR_IOCTL_SPI_TRANSFER,
         152,
         152,
         {}},
        {"SetGpioMode", [&b](ZentorDevice& d) { return d.SetGpioMode(4, 1); },
         ZENTOR_IOCTL_SET_GPIO_MODE, 8, 0, Words({4, 1})},
        {"GetGpio", [&b](ZentorDevice& d) { return d.GetGpio(4, &b.value); }, ZENTOR_IOCTL_GET_GPIO,
         8, 8, Words({4, 0})},
        {"SetGpio", [&b](ZentorDevice& d) { return d.SetGpio(4, 0); }, ZENTOR_IOCTL_SET_GPIO, 8, 0,
         Words({4, 0})},
        {"GetHwSetup",
         [&b](ZentorDevice& d) { return d.GetHwSetup(&b.setup); },
         ZENTOR_IOCTL_GET_HW_SETUP,
         0,
         4056,
         {}},
        {"GetEndpointVolume",
         [&b](ZentorDevice& d) {
             std::memset(&b.volume, 0x77, sizeof b.volume);
             return d.GetEndpointVolume(ZENTOR_SOUND_DEVICE_RENDER, 3, &b.volume);
         },
         ZENTOR_IOCTL_GET_SOUND_DEVICE_VOLUME, 136, 136,
         [] {
             std::vector<UCHAR> bytes = Words({ZENTOR_SOUND_DEVICE_RENDER, 3});
             bytes.resize(136, 0);
             return bytes;
         }()},
        {"SetEndpointVolume",
         [&b](ZentorDevice& d) {
             b.volume = {};
             b.volume.Direction = ZENTOR_SOUND_DEVICE_CAPTURE;
             b.volume.Level[15] = -5;
             return d.SetEndpointVolume(b.volume);
         },
         ZENTOR_IOCTL_SET_SOUND_DEVICE_VOLUME,
         136,
         0,
         {}},
    };
}

} // namespace zentor_test
