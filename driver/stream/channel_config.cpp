// ChannelSetManager: the configuration the service loads (ASIO channels, sound devices,
// virtual buses), checked entry by entry, and its links to the ports' halves.
#include "driver/core/status.h"
#include "driver/core/usb_function_device.h"
#include "driver/stream/channel_set_manager.h"
#include "driver/stream/hw_port.h"
#include "driver/stream/ks_stream.h"
#include "zentor_records.h"

namespace {

// Ports a type has: I2S and DSD slots 16, S/PDIF slots 8, virtual buses 8, MIDI ports 8.
ULONG PortsOfType(ULONG type) {
    switch (type) {
    case ZENTOR_PORT_TYPE_I2S:
    case ZENTOR_PORT_TYPE_DSD:
        return ZENTOR_HW_I2S_PORTS;
    case ZENTOR_PORT_TYPE_SPDIF:
        return ZENTOR_HW_SPDIF_PORTS;
    case ZENTOR_PORT_TYPE_VIRTUAL:
        return ZENTOR_MAX_VIRTUAL_CHANNELS;
    case ZENTOR_PORT_TYPE_MIDI:
        return 8;
    default:
        return 0;
    }
}

bool AsioEntryValid(const ZENTOR_ASIO_CHANNEL_ENTRY& e) {
    if (e.PortType == ZENTOR_PORT_TYPE_MIDI)
        return false;
    return e.PortIndex < PortsOfType(e.PortType) &&
           (e.PortType == ZENTOR_PORT_TYPE_DSD || e.SubChannel <= 1);
}

bool SoundDeviceEntryValid(const ZENTOR_SOUND_DEVICE_ENTRY& e) {
    if (e.PortType == ZENTOR_PORT_TYPE_DSD || PortsOfType(e.PortType) == 0 ||
        e.PairCount > ZENTOR_SOUND_DEVICE_MAX_PAIRS || e.Kind > 2)
        return false;
    for (ULONG pair = 0; pair < e.PairCount; ++pair)
        if (e.PortIndex[pair] >= PortsOfType(e.PortType))
            return false;
    return true;
}

// Checks a list of a record: its count against its array, each entry by `valid`.
template <class Entry, class Valid>
bool ListValid(ULONG count, const Entry* entries, Valid valid) {
    if (count > ZENTOR_MAX_CONFIG_ENTRIES)
        return false;
    for (ULONG i = 0; i < count; ++i)
        if (!valid(entries[i]))
            return false;
    return true;
}

} // namespace

NTSTATUS ChannelSetManager::LoadAsioChannels(const ZENTOR_ASIO_CHANNEL_CONFIG& record) {
    if (!ListValid(record.InputCount, record.Inputs, AsioEntryValid) ||
        !ListValid(record.OutputCount, record.Outputs, AsioEntryValid))
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    // Built aside, so that a failure leaves the configuration as it was.
    ConfigList<AsioChannel> built[2];
    for (ULONG dir = 0; dir < 2; ++dir) {
        const bool input = dir == 1;
        const ULONG count = input ? record.InputCount : record.OutputCount;
        const ZENTOR_ASIO_CHANNEL_ENTRY* entries = input ? record.Inputs : record.Outputs;
        for (ULONG i = 0; i < count; ++i)
            if (!built[dir].Add(new (kTagAsioChannel) AsioChannel(i, input, entries[i])))
                return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    }
    const KIRQL irql = Lock();
    UnlinkLocked();
    for (ULONG dir = 0; dir < 2; ++dir) {
        asio_[dir].Clear();
        while (built[dir].Count() > 0)
            asio_[dir].Add(built[dir].Take());
    }
    LinkAsioLocked();
    LinkSoundDevicesLocked();
    Unlock(irql);
    CountChange();
    return STATUS_SUCCESS;
}

NTSTATUS ChannelSetManager::LoadSoundDevices(const ZENTOR_SOUND_DEVICE_CONFIG& record) {
    if (!ListValid(record.CaptureCount, record.Capture, SoundDeviceEntryValid) ||
        !ListValid(record.RenderCount, record.Render, SoundDeviceEntryValid))
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    ConfigList<SoundDevice> built[2];
    for (ULONG dir = 0; dir < 2; ++dir) {
        const bool capture = dir == 1;
        const ULONG count = capture ? record.CaptureCount : record.RenderCount;
        const ZENTOR_SOUND_DEVICE_ENTRY* entries = capture ? record.Capture : record.Render;
        for (ULONG i = 0; i < count; ++i) {
            if (entries[i].PortType == ZENTOR_PORT_TYPE_MIDI)
                continue; // the MIDI ports' endpoints, not sound devices
            if (!built[dir].Add(new (kTagSoundDevice) SoundDevice(i, capture, entries[i])))
                return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
        }
    }
    ReleaseKsPorts();
    const KIRQL irql = Lock();
    UnlinkLocked();
    DropKsStreamsLocked();
    for (ULONG dir = 0; dir < 2; ++dir) {
        sound_[dir].Clear();
        while (built[dir].Count() > 0)
            sound_[dir].Add(built[dir].Take());
    }
    LinkAsioLocked();
    LinkSoundDevicesLocked();
    Unlock(irql);
    CountChange();
    return STATUS_SUCCESS;
}

NTSTATUS ChannelSetManager::LoadVirtualChannels(const ZENTOR_VIRTUAL_CHANNEL_CONFIG& record) {
    // The mixer has 8 virtual output nodes: 4 stereo buses.
    if (record.Count > kMaxVirtualBuses || record.SecondCount != 0)
        return AsNtStatus(ZENTOR_STATUS_INVALID_PARAMETER);
    for (ULONG i = 0; i < record.Count; ++i)
        if (record.Entries[i].PortType != ZENTOR_PORT_TYPE_VIRTUAL)
            return AsNtStatus(ZENTOR_STATUS_NOT_SUPPORTED);
    DropChannels();
    virtual_ = record;
    return STATUS_SUCCESS;
}

void ChannelSetManager::DropConfigurations() {
    ReleaseKsPorts();
    const KIRQL irql = Lock();
    UnlinkLocked();
    DropKsStreamsLocked();
    Unlock(irql);
    for (ULONG dir = 0; dir < 2; ++dir) {
        asio_[dir].Clear();
        sound_[dir].Clear();
    }
    CountChange();
}

void ChannelSetManager::ReleaseKsPorts() {
    ForEachKsStream([](KsStream* stream) { stream->ReleasePorts(); });
}

void ChannelSetManager::UnlinkLocked() {
    for (ULONG i = 0; i < channelCount_; ++i) {
        channels_[i]->ClearKs();
        for (ULONG side = 0; side < 2; ++side) {
            channels_[i]->Half(side).asioChannel = nullptr;
            // ASIO hosts' rings leave with their channels (the hosts learn they are out).
            channels_[i]->Half(side).asio.Clear();
        }
    }
    for (ULONG dir = 0; dir < 2; ++dir) {
        for (ULONG i = 0; i < asio_[dir].Count(); ++i)
            asio_[dir].At(i)->half = nullptr;
        for (ULONG i = 0; i < sound_[dir].Count(); ++i)
            sound_[dir].At(i)->linkedCount = 0;
    }
}

void ChannelSetManager::LinkAsioLocked() {
    for (ULONG i = 0; i < channelCount_; ++i) {
        channels_[i]->Half(0).asioChannel = nullptr;
        channels_[i]->Half(1).asioChannel = nullptr;
    }
    for (ULONG dir = 0; dir < 2; ++dir)
        for (ULONG i = 0; i < asio_[dir].Count(); ++i) {
            AsioChannel* channel = asio_[dir].At(i);
            channel->half = nullptr;
            HwPort* port =
                FindChannel(channel->input, channel->entry.PortIndex, channel->entry.PortType);
            if (port == nullptr)
                continue;
            const ULONG side = port->Type() == ZENTOR_PORT_TYPE_DSD ? 0 : channel->entry.SubChannel;
            PortChannel& half = port->Half(side);
            if (half.asioChannel != nullptr)
                continue; // a half takes the first ASIO channel that names it
            half.asioChannel = channel;
            channel->half = &half;
        }
}

void ChannelSetManager::LinkSoundDevicesLocked() {
    for (ULONG i = 0; i < channelCount_; ++i)
        channels_[i]->ClearKs();
    for (ULONG dir = 0; dir < 2; ++dir)
        for (ULONG i = 0; i < sound_[dir].Count(); ++i) {
            SoundDevice* device = sound_[dir].At(i);
            const ZENTOR_SOUND_DEVICE_ENTRY& e = device->entry;
            device->linkedCount = 0;
            HwPort* ports[ZENTOR_SOUND_DEVICE_MAX_PAIRS] = {};
            bool found = e.PairCount > 0;
            for (ULONG pair = 0; pair < e.PairCount && found; ++pair) {
                ports[pair] = FindChannel(device->capture, e.PortIndex[pair], e.PortType);
                found = ports[pair] != nullptr;
            }
            if (!found)
                continue; // a port missing at this rate: not offered
            for (ULONG pair = 0; pair < e.PairCount; ++pair) {
                ports[pair]->AttachKs(&device->streams, 2 * pair);
                device->linked[pair] = ports[pair];
            }
            device->linkedCount = e.PairCount;
        }
}

const AsioChannel* ChannelSetManager::FindAsioChannel(ULONGLONG id) const {
    for (ULONG dir = 0; dir < 2; ++dir)
        for (ULONG i = 0; i < asio_[dir].Count(); ++i)
            if (asio_[dir].At(i)->id == id)
                return asio_[dir].At(i);
    return nullptr;
}

NTSTATUS ChannelSetManager::GetChannelInfo(ULONGLONG id, ZENTOR_CHANNEL_INFO* info) const {
    const AsioChannel* channel = FindAsioChannel(id);
    if (channel == nullptr)
        return AsNtStatus(ZENTOR_STATUS_OBJECT_NOT_FOUND);
    RtlZeroMemory(info, sizeof *info);
    info->ChannelId = channel->id;
    info->DeviceId = device_ != nullptr ? device_->DeviceId() : 0;
    info->Direction =
        channel->input ? ZENTOR_CHANNEL_DIRECTION_INPUT : ZENTOR_CHANNEL_DIRECTION_OUTPUT;
    info->Format = channel->entry.PortType == ZENTOR_PORT_TYPE_DSD ? ZENTOR_CHANNEL_FORMAT_DSD
                   : channel->entry.PortType == ZENTOR_PORT_TYPE_SPDIF
                       ? ZENTOR_CHANNEL_FORMAT_SPDIF_PCM
                       : ZENTOR_CHANNEL_FORMAT_PCM;
    RtlCopyMemory(info->Name, channel->entry.Name, sizeof info->Name);
    return STATUS_SUCCESS;
}

void ChannelSetManager::AppendChannelIds(bool input, ZENTOR_CHANNEL_ID_LIST* list) const {
    const ConfigList<AsioChannel>& channels = asio_[input ? 1 : 0];
    for (ULONG i = 0; i < channels.Count() && list->Count < ZENTOR_MAX_CHANNEL_IDS; ++i)
        list->Ids[list->Count++] = channels.At(i)->id;
}

void ChannelSetManager::DropKsStreamsLocked() {
    for (ULONG dir = 0; dir < 2; ++dir)
        for (ULONG i = 0; i < sound_[dir].Count(); ++i) {
            SoundDevice* device = sound_[dir].At(i);
            while (!IsListEmpty(&device->ksStreams))
                ListLink<KsStream>::From(device->ksStreams.Flink)->LeaveLocked();
        }
}

void ChannelSetManager::DetachKsStreams() {
    const KIRQL irql = Lock();
    ForEachKsStream([](KsStream* stream) { stream->DetachLocked(); });
    Unlock(irql);
    ReleaseKsPorts();
}

SoundDevice* ChannelSetManager::FindSoundDeviceById(ULONGLONG id) const {
    for (ULONG dir = 0; dir < 2; ++dir)
        for (ULONG i = 0; i < sound_[dir].Count(); ++i)
            if (sound_[dir].At(i)->id == id)
                return sound_[dir].At(i);
    return nullptr;
}

SoundDevice* ChannelSetManager::FindSoundDevice(ULONG direction, ULONG endpointId) {
    if (direction != ZENTOR_SOUND_DEVICE_CAPTURE && direction != ZENTOR_SOUND_DEVICE_RENDER)
        return nullptr;
    const ConfigList<SoundDevice>& devices =
        sound_[direction == ZENTOR_SOUND_DEVICE_CAPTURE ? 1 : 0];
    for (ULONG i = 0; i < devices.Count(); ++i)
        if (devices.At(i)->entry.EndpointId == endpointId)
            return devices.At(i);
    return nullptr;
}
