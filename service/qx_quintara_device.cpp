#include "service/qx_quintara_device.h"

#include "lib/wn/wn_string.h"

namespace {

constexpr DWORD kMarkedFlags = 3;
constexpr DWORD kMarkedValue = 0xFF800000;

// The upmixer's routing record: output channel type and index, input channel type and index.
struct UpmixerRouting {
    ULONG outputType;
    ULONG outputIndex;
    ULONG inputType;
    ULONG inputIndex;
};
static_assert(sizeof(UpmixerRouting) == 16);

void SetAsio(ZENTOR_ASIO_CHANNEL_ENTRY& entry, ULONG type, ULONG port, ULONG sub,
             const WCHAR* format, ...) {
    entry.PortType = type;
    entry.PortIndex = port;
    entry.SubChannel = sub;
    va_list args;
    va_start(args, format);
    WnFormatStringV(entry.Name, ZENTOR_CHANNEL_NAME_CHARS, format, args);
    va_end(args);
}

ZENTOR_SOUND_DEVICE_ENTRY& AddSound(ZENTOR_SOUND_DEVICE_ENTRY* list, ULONG* count, ULONG type,
                                    std::initializer_list<ULONG> pairs, ULONG kind, bool marked,
                                    const WCHAR* name) {
    ZENTOR_SOUND_DEVICE_ENTRY& entry = list[*count];
    entry.PortType = type;
    entry.PairCount = static_cast<ULONG>(pairs.size());
    ULONG i = 0;
    for (ULONG pair : pairs)
        entry.PortIndex[i++] = pair;
    entry.Kind = kind;
    if (marked) {
        entry.Flags = kMarkedFlags;
        entry.KsValue1 = kMarkedValue;
        entry.KsValue2 = 0;
    }
    WnCopyString(entry.Name, name, ZENTOR_CHANNEL_NAME_CHARS);
    entry.EndpointId = (*count)++;
    return entry;
}

// The first failure of a sequence of attempts.
void Keep(DWORD* first, DWORD result) {
    if (*first == 0)
        *first = result;
}

} // namespace

DWORD QXQuintaraDevice::Init() {
    LoadSettings();
    if (const DWORD result = SetBaseConfiguration())
        return result;
    if (const DWORD result = SetAsioChannelNames())
        return result;
    if (const DWORD result = BuildSoundDevices())
        return result;
    SetUpmixerRouting();
    ToCrosspoints(mixer_, crosspoints_);
    ToOutputGains(mixer_, gains_);
    if (const DWORD result = SetGpioDefaults())
        return result;
    ApplySettings();
    return 0;
}

DWORD QXQuintaraDevice::WriteCodecRegister(BYTE reg, BYTE value) {
    ZENTOR_SPI_TRANSFER transfer{};
    transfer.Parameter1 = 5;
    transfer.Parameter3 = 1;
    transfer.BitCount = 24;
    transfer.DataOut[0] = static_cast<UCHAR>(kCodecAddress);
    transfer.DataOut[1] = reg;
    transfer.DataOut[2] = value;
    return TransferSerialBus(&transfer);
}

DWORD QXQuintaraDevice::SetBaseConfiguration() {
    ZENTOR_VIRTUAL_CHANNEL_CONFIG channels{};
    channels.Count = 1;
    channels.Entries[0].PortType = ZENTOR_PORT_TYPE_VIRTUAL;
    if (const DWORD result = SetVirtualChannels(channels))
        return result;
    ZENTOR_MIXER_CROSSPOINT loopback[2] = {};
    for (ULONG i = 0; i < 2; ++i) {
        loopback[i].OutputNode = 5 | (i << 8);
        loopback[i].InputNode = 2 | (i << 8);
        loopback[i].Flags = ZENTOR_CROSSPOINT_FLAG_ROUTED;
    }
    return SetMixerConnections(loopback, 2);
}

DWORD QXQuintaraDevice::SetAsioChannelNames() {
    auto config = std::make_unique<ZENTOR_ASIO_CHANNEL_CONFIG>();
    *config = {};
    ULONG& in = config->InputCount;
    ULONG& out = config->OutputCount;
    if (HasDsdPorts()) {
        for (ULONG sub = 0; sub < 2; ++sub)
            SetAsio(config->Outputs[out++], ZENTOR_PORT_TYPE_I2S, 0, sub, u"Quintara Out %02u",
                    sub + 1);
        for (ULONG port = 1; port <= 2; ++port)
            SetAsio(config->Outputs[out++], ZENTOR_PORT_TYPE_DSD, port, 0, u"Quintara DSDOut %02u",
                    port + 1);
        for (ULONG port = 0; port < 2; ++port)
            SetAsio(config->Inputs[in++], ZENTOR_PORT_TYPE_DSD, port, 0, u"Quintara DSDIn %02u",
                    port + 1);
    } else {
        for (ULONG n = 0; n < 6; ++n)
            SetAsio(config->Outputs[out++], ZENTOR_PORT_TYPE_I2S, n / 2, n % 2,
                    u"Quintara Out %02u", n + 1);
        for (ULONG n = 0; n < 4; ++n)
            SetAsio(config->Inputs[in++], ZENTOR_PORT_TYPE_I2S, n / 2, n % 2, u"Quintara In %02u",
                    n + 1);
    }
    const WCHAR* sides[2] = {u"L", u"R"};
    for (ULONG sub = 0; sub < 2; ++sub)
        SetAsio(config->Outputs[out++], ZENTOR_PORT_TYPE_SPDIF, 0, sub, u"Quintara DigOut %s",
                sides[sub]);
    for (ULONG sub = 0; sub < 2; ++sub)
        SetAsio(config->Inputs[in++], ZENTOR_PORT_TYPE_SPDIF, 0, sub, u"Quintara DigIn %s",
                sides[sub]);
    for (ULONG sub = 0; sub < 2; ++sub)
        SetAsio(config->Inputs[in++], ZENTOR_PORT_TYPE_VIRTUAL, 0, sub, u"Quintara Loopback %02u",
                sub);
    return SetAsioChannels(*config);
}

DWORD QXQuintaraDevice::BuildSoundDevices() {
    auto config = std::make_unique<ZENTOR_SOUND_DEVICE_CONFIG>();
    *config = {};
    ZENTOR_SOUND_DEVICE_ENTRY* render = config->Render;
    ULONG* renders = &config->RenderCount;
    if (renderConfig_ == 1) {
        AddSound(render, renders, ZENTOR_PORT_TYPE_I2S, {0, 1, 2}, 0, true, u"Quintara MC Out");
    } else {
        for (ULONG i = 0; i < 3; ++i) {
            WCHAR name[ZENTOR_CHANNEL_NAME_CHARS];
            WnFormatString(name, ZENTOR_CHANNEL_NAME_CHARS, u"Quintara Waveplay %u/%u", 2 * i + 1,
                           2 * i + 2);
            AddSound(render, renders, ZENTOR_PORT_TYPE_I2S, {i}, 0, i == 0, name);
        }
    }
    AddSound(render, renders, ZENTOR_PORT_TYPE_SPDIF, {0}, 1, false, u"Quintara Digital Play");
    AddSound(render, renders, ZENTOR_PORT_TYPE_MIDI, {0}, 2, false, u"Quintara MIDI Out")
        .MidiDirection = 1;

    ZENTOR_SOUND_DEVICE_ENTRY* capture = config->Capture;
    ULONG* captures = &config->CaptureCount;
    for (ULONG c = 0; c < 2; ++c) {
        WCHAR name[ZENTOR_CHANNEL_NAME_CHARS];
        WnFormatString(name, ZENTOR_CHANNEL_NAME_CHARS, u"Quintara Input %u/%u", 2 * c + 1,
                       2 * c + 2);
        AddSound(capture, captures, ZENTOR_PORT_TYPE_I2S, {c}, 0, true, name);
    }
    AddSound(capture, captures, ZENTOR_PORT_TYPE_SPDIF, {0}, 0, false, u"Quintara Digital In");
    AddSound(capture, captures, ZENTOR_PORT_TYPE_VIRTUAL, {0}, 0, false, u"Quintara Loopback");
    AddSound(capture, captures, ZENTOR_PORT_TYPE_MIDI, {0}, 2, false, u"Quintara MIDI In")
        .MidiDirection = static_cast<ULONG>(-1);
    return SetSoundDevices(*config);
}

DWORD QXQuintaraDevice::SetUpmixerRouting() {
    const UpmixerRouting routing{ZENTOR_PORT_TYPE_I2S, 0, ZENTOR_PORT_TYPE_I2S, 0};
    return IoControl(QUINTARA_IOCTL_SET_UPMIXER_ROUTING, &routing, sizeof routing, nullptr, 0);
}

DWORD QXQuintaraDevice::SetGpioDefaults() {
    constexpr DWORD values[6] = {0, 1, 0, 0, 0, 1};
    DWORD first = 0;
    for (DWORD line = 0; line < 6; ++line)
        Keep(&first, SetGpioOutput(line, values[line]));
    return first;
}

DWORD QXQuintaraDevice::SetupCodecForRate(DWORD rate) {
    if (const DWORD result = SetGpio(kLineCodecSetup, 1))
        return result;
    DWORD first = 0;
    constexpr BYTE common[][2] = {{4, 0}, {5, 0}, {13, 0x78}, {33, 0x82}, {34, 0x80}, {35, 0}};
    for (const auto& write : common)
        Keep(&first, WriteCodecRegister(write[0], write[1]));
    if (rate == 44100 || rate == 48000) {
        Keep(&first, WriteCodecRegister(6, 2));
        Keep(&first, WriteCodecRegister(3, 0));
    } else if (rate == 88200 || rate == 96000) {
        Keep(&first, WriteCodecRegister(6, 2));
        Keep(&first, WriteCodecRegister(3, 0x50));
    } else if (rate == 176400 || rate == 192000) {
        Keep(&first, WriteCodecRegister(6, 0x22));
        Keep(&first, WriteCodecRegister(3, 0xA0));
    }
    Keep(&first, WriteCodecRegister(2, 0));
    Keep(&first, SetGpio(kLineCodecPower, 1));
    return first;
}

DWORD QXQuintaraDevice::PowerDownCodec() {
    DWORD first = 0;
    Keep(&first, SetGpio(kLineCodecPower, 0));
    Keep(&first, WriteCodecRegister(2, 1));
    Keep(&first, SetGpio(kLineCodecSetup, 0));
    return first;
}

DWORD QXQuintaraDevice::BeforeTransition(DWORD from, DWORD to, DWORD rate) {
    if (to == ZENTOR_STREAMING_STATE_RUNNING) {
        const DWORD result = SetupCodecForRate(rate);
        Sleep(kCodecSettleMs);
        ApplySettings();
        return result;
    }
    if (to == ZENTOR_STREAMING_STATE_READY &&
        (from == ZENTOR_STREAMING_STATE_PREPARED || from == ZENTOR_STREAMING_STATE_RUNNING))
        return PowerDownCodec();
    return 0;
}

DWORD QXQuintaraDevice::ApplySettings() {
    SetMasterVolume(MasterVolumeDeviceId(), masterVolume_, masterMute_);
    SetGpioSwitch(kLineCoaxOpt, coaxOpt_);
    const DWORD result = SetGpioSwitch(kLinePhonoLine, phonoLine_);
    SetMixerConnections(crosspoints_, kMixerConnections);
    SetOutputVolumes(gains_, kMixerOutputGains);
    return result;
}

DWORD QXQuintaraDevice::SetMasterVolume(ULONGLONG deviceId, DWORD volume, DWORD mute) {
    DWORD first = 0;
    Keep(&first, WriteCodecRegister(15, static_cast<BYTE>(volume)));
    Keep(&first, WriteCodecRegister(14, static_cast<BYTE>(mute)));
    if (first != 0)
        return first;
    masterVolumeId_ = deviceId;
    masterVolume_ = volume;
    masterMute_ = mute;
    return 0;
}

DWORD QXQuintaraDevice::SetGpioSwitch(DWORD line, DWORD value) {
    if (const DWORD result = SetGpio(line, value))
        return result;
    if (line == kLineCoaxOpt)
        coaxOpt_ = value;
    else if (line == kLinePhonoLine)
        phonoLine_ = value;
    DWORD readBack = 0;
    return GetGpio(line, &readBack);
}

void QXQuintaraDevice::GetGpioSwitch(DWORD line, DWORD* value) const {
    if (line == kLineCoaxOpt)
        *value = coaxOpt_;
    else if (line == kLinePhonoLine)
        *value = phonoLine_;
}

DWORD QXQuintaraDevice::SetSoundDeviceConfig(DWORD render, DWORD capture) {
    renderConfig_ = render;
    captureConfig_ = capture;
    return BuildSoundDevices();
}

DWORD QXQuintaraDevice::LoadSettings() {
    ZentorDeviceKey key(registryPath_, *this);
    if (const DWORD result = key.Open())
        return result;
    const WnRegKey& values = key.Key();
    DWORD value = 0;
    if (values.QueryDword(u"WdmRenderSoundDeviceConfiguration", &value) == 0 && value <= 1)
        renderConfig_ = value;
    if (values.QueryDword(u"WdmCaptureSoundDeviceConfiguration", &value) == 0 && value == 0)
        captureConfig_ = value;
    if (values.QueryDword(u"GPIOPhonoLine", &value) == 0 && value <= 1)
        phonoLine_ = value;
    if (values.QueryDword(u"GPIOCoaxOpt", &value) == 0 && value <= 1)
        coaxOpt_ = value;
    if (values.QueryDword(u"MasterVolume", &value) == 0 && value <= kMaxVolume)
        masterVolume_ = value;
    if (values.QueryDword(u"MasterMute", &value) == 0 && value <= 1)
        masterMute_ = value;
    LoadMixerTable(values, &mixer_);
    return 0;
}

DWORD QXQuintaraDevice::SaveSettings() {
    ZentorDeviceKey key(registryPath_, *this);
    if (const DWORD result = key.Open())
        return result;
    // The settings go first: a mixer the driver cannot report does not hold them back. Every
    // write is attempted; the first failure is the answer, so the requester tries again.
    WnRegKey& values = key.Key();
    DWORD first = 0;
    Keep(&first, values.SetDword(u"WdmRenderSoundDeviceConfiguration", renderConfig_));
    Keep(&first, values.SetDword(u"WdmCaptureSoundDeviceConfiguration", captureConfig_));
    Keep(&first, values.SetDword(u"GPIOPhonoLine", phonoLine_));
    Keep(&first, values.SetDword(u"GPIOCoaxOpt", coaxOpt_));
    Keep(&first, values.SetDword(u"MasterVolume", masterVolume_));
    Keep(&first, values.SetDword(u"MasterMute", masterMute_));
    // The stored nodes select the crosspoints and outputs the driver reports.
    ZENTOR_MIXER_CROSSPOINT crosspoints[kMixerConnections];
    ZENTOR_MIXER_OUTPUT_GAIN gains[kMixerOutputGains];
    std::copy(std::begin(crosspoints_), std::end(crosspoints_), crosspoints);
    std::copy(std::begin(gains_), std::end(gains_), gains);
    if (const DWORD result = GetMixerConnections(crosspoints, kMixerConnections)) {
        Keep(&first, result);
        return first;
    }
    if (const DWORD result = GetOutputVolumes(gains, kMixerOutputGains)) {
        Keep(&first, result);
        return first;
    }
    std::copy(std::begin(crosspoints), std::end(crosspoints), crosspoints_);
    std::copy(std::begin(gains), std::end(gains), gains_);
    MixerTable table{};
    FromCrosspoints(crosspoints_, &table);
    FromOutputGains(gains_, &table);
    Keep(&first, SaveMixerTable(values, table));
    return first;
}
