#include "driver/control/ioctl_table.h"

#include "driver/control/ioctl_handlers.h"
#include "driver/core/status.h"
#include "zentor_ioctl.h"

namespace {

constexpr LengthCheck Any{LengthRule::Any, 0};
constexpr LengthCheck Exact(ULONG bytes) {
    return {LengthRule::Exact, bytes};
}
constexpr LengthCheck AtLeast(ULONG bytes) {
    return {LengthRule::AtLeast, bytes};
}
constexpr LengthCheck Multiple(ULONG bytes) {
    return {LengthRule::Multiple, bytes};
}
constexpr LengthCheck SameAsInput{LengthRule::SameAsInput, 0};

using enum Binding;

// clang-format off
constexpr IoctlEntry kTable[] = {
    // code                                     input         output        binding        badOutputAsInput handler
    {ZENTOR_IOCTL_GET_DRIVER_INFO,              Any,          Exact(24),    None,             false, ioctl::GetDriverInfo},
    {ZENTOR_IOCTL_GET_TRACE_MASK,               Any,          Exact(4),     None,             false, ioctl::GetTraceMask},
    {ZENTOR_IOCTL_SET_TRACE_MASK,               Exact(4),     Any,          None,             false, ioctl::SetTraceMask},
    {ZENTOR_IOCTL_SAVE_TRACE_MASK,              Any,          Any,          None,             false, ioctl::SaveTraceMask},
    {ZENTOR_IOCTL_WRITE_MESSAGE,                AtLeast(32),  Any,          None,             false, ioctl::WriteMessage},
    {ZENTOR_IOCTL_READ_MESSAGE,                 Any,          AtLeast(32),  None,             false, ioctl::ReadMessage},
    {ZENTOR_IOCTL_READ_NOTIFICATION,            Any,          AtLeast(32),  None,             false, ioctl::ReadNotification},
    {ZENTOR_IOCTL_SET_EVENT_HANDLES,            Exact(16),    Any,          None,             false, ioctl::SetEventHandles},
    {ZENTOR_IOCTL_REGISTER_CLIENT,              Exact(4),     Any,          None,             false, ioctl::RegisterClient},
    {ZENTOR_IOCTL_GET_DEVICE_LIST,              Any,          Exact(1124),  None,             false, ioctl::GetDeviceList},
    {ZENTOR_IOCTL_OPEN_DEVICE,                  Exact(8),     Any,          None,             false, ioctl::OpenDevice},
    {ZENTOR_IOCTL_GET_INPUT_CHANNEL_IDS,        Any,          Exact(772),   None,             false, ioctl::GetInputChannelIds},
    {ZENTOR_IOCTL_GET_OUTPUT_CHANNEL_IDS,       Any,          Exact(772),   None,             false, ioctl::GetOutputChannelIds},
    {ZENTOR_IOCTL_GET_CHANNEL_INFO,             Exact(8),     Exact(108),   None,             false, ioctl::GetChannelInfo},
    {ZENTOR_IOCTL_GET_SAMPLE_RATES,             Any,          Exact(48),    None,             false, ioctl::GetSampleRates},
    {ZENTOR_IOCTL_GET_BUFFER_INFO,              Any,          Exact(32),    None,             false, ioctl::GetBufferInfo},
    {ZENTOR_IOCTL_GET_STREAMING_STATE,          Any,          Exact(36),    None,             false, ioctl::GetStreamingState},
    {ZENTOR_IOCTL_GET_STREAM_ERROR_COUNTERS,    Any,          Exact(20),    None,             false, ioctl::GetStreamErrorCounters},
    {ZENTOR_IOCTL_STREAMING_COMMAND,            Exact(8),     Any,          None,             false, ioctl::StreamingCommand},
    {ZENTOR_IOCTL_SET_SAMPLE_RATE,              Exact(4),     Any,          None,             false, ioctl::SetSampleRate},
    {ZENTOR_IOCTL_SET_BUFFER_SIZE,              Exact(12),    Any,          None,             false, ioctl::SetBufferSize},
    {ZENTOR_IOCTL_SET_IDLE_SAMPLE_RATE,         Exact(4),     Any,          None,             false, ioctl::SetIdleSampleRate},
    {ZENTOR_IOCTL_SET_KS_POLICY_FLAGS,          Exact(4),     Any,          None,             false, ioctl::SetKsPolicyFlags},
    {ZENTOR_IOCTL_GET_KS_POLICY_FLAGS,          Any,          Exact(4),     None,             false, ioctl::GetKsPolicyFlags},
    {ZENTOR_IOCTL_SET_STREAMING_MODE,           Exact(12),    Any,          None,             false, ioctl::SetStreamingMode},
    {ZENTOR_IOCTL_GET_STATISTICS,               Exact(4),     Exact(36620), None,             false, ioctl::GetStatistics},
    {ZENTOR_IOCTL_GET_HW_SETUP,                 Any,          Exact(4056),  Device,           false, ioctl::GetHwSetup},
    {ZENTOR_IOCTL_SET_VIRTUAL_CHANNELS,         Exact(136),   Any,          Device,           false, ioctl::SetVirtualChannels},
    {ZENTOR_IOCTL_SET_ASIO_CHANNELS,            Exact(6152),  Any,          Device,           false, ioctl::SetAsioChannels},
    {ZENTOR_IOCTL_SET_SOUND_DEVICES,            Exact(9480),  Any,          Device,           false, ioctl::SetSoundDevices},
    {ZENTOR_IOCTL_CHECK_DEVICE,                 Any,          Any,          Device,           false, ioctl::CheckDevice},
    {ZENTOR_IOCTL_GET_SPDIF_IN_STATUS,          Exact(16),    Exact(16),    Device,           false, ioctl::GetSpdifInStatus},
    {ZENTOR_IOCTL_SET_SPDIF_THROUGH,            Exact(12),    Any,          Device,           false, ioctl::SetSpdifThrough},
    {ZENTOR_IOCTL_GET_SPDIF_THROUGH,            Exact(12),    Exact(12),    Device,           false, ioctl::GetSpdifThrough},
    {ZENTOR_IOCTL_GET_SPDIF_OUT_STATUS,         Exact(12),    Exact(12),    Device,           false, ioctl::GetSpdifOutStatus},
    {ZENTOR_IOCTL_GET_MIXER_INPUT_METERS,       Multiple(8),  SameAsInput,  DeviceFirst,      false, ioctl::GetMixerInputMeters},
    {ZENTOR_IOCTL_GET_MIXER_OUTPUT_METERS,      Multiple(8),  SameAsInput,  DeviceFirst,      false, ioctl::GetMixerOutputMeters},
    {ZENTOR_IOCTL_GET_MIXER_NODES,              Exact(4),     Multiple(4),  DeviceAfterInput, true,  ioctl::GetMixerNodes},
    {ZENTOR_IOCTL_GET_MIXER_OUTPUT_GAINS,       Multiple(8),  SameAsInput,  DeviceFirst,      false, ioctl::GetMixerOutputGains},
    {ZENTOR_IOCTL_GET_MIXER_CROSSPOINTS,        Multiple(12), SameAsInput,  DeviceFirst,      false, ioctl::GetMixerCrosspoints},
    {ZENTOR_IOCTL_SET_MIXER_OUTPUT_GAINS,       Multiple(8),  Any,          DeviceFirst,      false, ioctl::SetMixerOutputGains},
    {ZENTOR_IOCTL_SET_MIXER_CROSSPOINTS,        Multiple(12), Any,          DeviceFirst,      false, ioctl::SetMixerCrosspoints},
    {ZENTOR_IOCTL_SET_DEVICE_OPTION_A,          Exact(1),     Any,          Device,           false, ioctl::SetDeviceOptionA},
    {ZENTOR_IOCTL_GET_DEVICE_OPTION_A,          Any,          Exact(1),     Device,           false, ioctl::GetDeviceOptionA},
    {ZENTOR_IOCTL_SET_DEVICE_OPTION_B,          Exact(1),     Any,          Device,           false, ioctl::SetDeviceOptionB},
    {ZENTOR_IOCTL_GET_DEVICE_OPTION_B,          Any,          Exact(1),     Device,           false, ioctl::GetDeviceOptionB},
    {ZENTOR_IOCTL_GET_SOUND_DEVICE_VOLUME,      Exact(136),   Exact(136),   Device,           false, ioctl::GetSoundDeviceVolume},
    {ZENTOR_IOCTL_SET_SOUND_DEVICE_VOLUME,      Exact(136),   Any,          Device,           false, ioctl::SetSoundDeviceVolume},
    {ZENTOR_IOCTL_GET_CHANNEL_MAPPING_MODE,     Exact(12),    Exact(12),    Device,           false, ioctl::GetChannelMappingMode},
    {ZENTOR_IOCTL_SET_CHANNEL_MAPPING_MODE,     Exact(12),    Any,          Device,           false, ioctl::SetChannelMappingMode},
    {ZENTOR_IOCTL_PLUGIN_WRITE,                 Multiple(1),  Any,          DeviceFirst,      false, ioctl::PluginWrite},
    {ZENTOR_IOCTL_PLUGIN_READ,                  Multiple(1),  SameAsInput,  DeviceFirst,      false, ioctl::PluginRead},
    {ZENTOR_IOCTL_SPI_TRANSFER,                 Exact(152),   Exact(152),   Device,           false, ioctl::SpiTransfer},
    {ZENTOR_IOCTL_I2C_TRANSFER,                 Exact(84),    Exact(84),    Device,           false, ioctl::I2cTransfer},
    {ZENTOR_IOCTL_VENDOR_REQUEST_IN,            Exact(76),    Exact(76),    Device,           false, ioctl::VendorRequestIn},
    {ZENTOR_IOCTL_VENDOR_REQUEST_OUT,           Exact(76),    Any,          Device,           false, ioctl::VendorRequestOut},
    {ZENTOR_IOCTL_VENDOR_COMMAND,               Any,          Any,          Device,           false, ioctl::VendorCommand},
    {ZENTOR_IOCTL_RESET_CPU,                    Any,          Any,          Device,           false, ioctl::ResetCpu},
    {ZENTOR_IOCTL_RESET_CPU_B,                  Any,          Any,          Device,           false, ioctl::ResetCpuB},
    {ZENTOR_IOCTL_SET_GPIO_MODE,                Exact(8),     Any,          Device,           false, ioctl::SetGpioMode},
    {ZENTOR_IOCTL_GET_GPIO,                     Exact(8),     Exact(8),     Device,           false, ioctl::GetGpio},
    {ZENTOR_IOCTL_SET_GPIO,                     Exact(8),     Any,          Device,           false, ioctl::SetGpio},
    {ZENTOR_IOCTL_READ_REGISTER,                Exact(8),     Exact(8),     Device,           false, ioctl::ReadRegister},
    {ZENTOR_IOCTL_WRITE_REGISTER,               Exact(8),     Any,          Device,           false, ioctl::WriteRegister},
    {QUINTARA_IOCTL_GET_PHONO_EQ,               Any,          Multiple(12), DeviceFirst,      true,  ioctl::GetPhonoEq},
    {QUINTARA_IOCTL_SET_PHONO_EQ,               Multiple(12), Any,          DeviceFirst,      false, ioctl::SetPhonoEq},
    {QUINTARA_IOCTL_GET_UPMIXER,                Any,          Exact(12),    Device,           false, ioctl::GetUpmixer},
    {QUINTARA_IOCTL_SET_UPMIXER,                Exact(12),    Any,          Device,           false, ioctl::SetUpmixer},
    {QUINTARA_IOCTL_SET_UPMIXER_ROUTING,        Exact(16),    Any,          Device,           false, ioctl::SetUpmixerRouting},
    {ZENTOR_IOCTL_ASIO_GET_RATE_INFO,           Any,          Exact(52),    None,             false, ioctl::AsioGetRateInfo},
    {ZENTOR_IOCTL_ASIO_GET_CHANNEL_IDS,         Any,          Exact(1544),  None,             false, ioctl::AsioGetChannelIds},
    {ZENTOR_IOCTL_ASIO_GET_CHANNEL_INFO,        Exact(8),     Exact(108),   None,             false, ioctl::AsioGetChannelInfo},
    {ZENTOR_IOCTL_ASIO_GET_LATENCIES,           Any,          Exact(8),     None,             false, ioctl::AsioGetLatencies},
    {ZENTOR_IOCTL_ASIO_ENABLE_CHANNEL,          Exact(8),     Any,          Asio,             false, ioctl::AsioEnableChannel},
    {ZENTOR_IOCTL_ASIO_DISABLE_CHANNEL,         Exact(8),     Any,          Asio,             false, ioctl::AsioDisableChannel},
    {ZENTOR_IOCTL_ASIO_SETUP_BUFFER_SWITCH,     Exact(20),    Any,          Asio,             false, ioctl::AsioSetupBufferSwitch},
    {ZENTOR_IOCTL_ASIO_RELEASE_BUFFER_SWITCH,   Any,          Any,          Asio,             false, ioctl::AsioReleaseBufferSwitch},
    {ZENTOR_IOCTL_ASIO_ATTACH_BUFFER,           Exact(24),    Any,          Asio,             false, ioctl::AsioAttachBuffer},
    {ZENTOR_IOCTL_ASIO_DETACH_BUFFER,           Exact(8),     Any,          Asio,             false, ioctl::AsioDetachBuffer},
    {ZENTOR_IOCTL_ASIO_START,                   Any,          Any,          Asio,             false, ioctl::AsioStart},
    {ZENTOR_IOCTL_ASIO_STOP,                    Any,          Any,          Asio,             false, ioctl::AsioStop},
};
// clang-format on

constexpr ULONG kTableCount = sizeof kTable / sizeof kTable[0];

// The table covers exactly the codes the wire definitions list, in the same order.
constexpr bool MatchesWireCodes() {
    if (kTableCount != kZentorIoctlCount)
        return false;
    for (ULONG i = 0; i < kTableCount; ++i)
        if (kTable[i].code != kZentorIoctls[i].code)
            return false;
    return true;
}
static_assert(MatchesWireCodes());

bool Meets(const LengthCheck& check, ULONG length, ULONG inputLength) {
    switch (check.rule) {
    case LengthRule::Any:
        return true;
    case LengthRule::Exact:
        return length == check.value;
    case LengthRule::AtLeast:
        return length >= check.value;
    case LengthRule::Multiple:
        return length != 0 && length % check.value == 0;
    case LengthRule::SameAsInput:
        return length == inputLength;
    }
    return false;
}

} // namespace

const IoctlEntry* FindIoctl(ULONG code) {
    ULONG low = 0, high = kTableCount;
    while (low < high) {
        const ULONG middle = low + (high - low) / 2;
        if (kTable[middle].code == code)
            return &kTable[middle];
        if (kTable[middle].code < code)
            low = middle + 1;
        else
            high = middle;
    }
    return nullptr;
}

const IoctlEntry* IoctlEntries(ULONG* count) {
    *count = kTableCount;
    return kTable;
}

NTSTATUS CheckIoctl(const IoctlEntry& entry, ULONG inputLength, ULONG outputLength, bool bound,
                    bool asioHost) {
    const NTSTATUS noDevice = AsNtStatus(ZENTOR_STATUS_NO_DEVICE);
    const NTSTATUS badInput = AsNtStatus(ZENTOR_STATUS_INVALID_INBUFFER_SIZE);
    const NTSTATUS badOutput =
        entry.badOutputAsInput ? badInput : AsNtStatus(ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE);
    if (entry.binding == Binding::DeviceFirst) {
        if (!bound)
            return noDevice;
        // In-place arrays carry the same bytes both ways.
        if (entry.output.rule == LengthRule::SameAsInput && outputLength != inputLength)
            return AsNtStatus(ZENTOR_STATUS_INVALID_BUFFER_SIZE);
    }
    if (!Meets(entry.input, inputLength, inputLength))
        return badInput;
    if (entry.binding == Binding::DeviceAfterInput && !bound)
        return noDevice;
    if (!Meets(entry.output, outputLength, inputLength))
        return badOutput;
    if (entry.binding == Binding::Device && !bound)
        return noDevice;
    if (entry.binding == Binding::Asio && !asioHost)
        return AsNtStatus(ZENTOR_STATUS_REJECTED);
    return STATUS_SUCCESS;
}

ULONG_PTR PresetInformation(const IoctlEntry& entry, ULONG inputLength) {
    switch (entry.output.rule) {
    case LengthRule::Exact:
        return entry.output.value;
    case LengthRule::SameAsInput:
        return inputLength;
    default:
        return 0;
    }
}
