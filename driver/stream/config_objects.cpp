#include "driver/stream/config_objects.h"

#include "driver/stream/asio_channel_binding.h"
#include "driver/stream/hw_port.h"

namespace {

volatile LONG64 gLastObjectId = 0;

template <class Entry>
Entry Terminated(const Entry& entry) {
    Entry copy = entry;
    copy.Name[ZENTOR_CHANNEL_NAME_CHARS - 1] = 0;
    return copy;
}

} // namespace

ULONGLONG NextConfigObjectId() {
    return static_cast<ULONGLONG>(InterlockedIncrement64(&gLastObjectId));
}

AsioChannel::AsioChannel(ULONG position, bool input, const ZENTOR_ASIO_CHANNEL_ENTRY& entry)
    : id(NextConfigObjectId()), position(position), input(input), entry(Terminated(entry)) {
    InitializeListHead(&bindings);
}

AsioChannel::~AsioChannel() {
    ReleaseAsioChannelBindings(*this);
}

SoundDevice::SoundDevice(ULONG position, bool capture, const ZENTOR_SOUND_DEVICE_ENTRY& entry)
    : id(NextConfigObjectId()), position(position), capture(capture), entry(Terminated(entry)) {
    InitializeListHead(&ksStreams);
}

void SoundDevice::GetVolume(ZENTOR_SOUND_DEVICE_VOLUME* record) const {
    for (ULONG c = 0; c < kChannels; ++c) {
        record->Level[c] = levels[c];
        record->Mute[c] = mutes[c] != 0 ? 1 : 0;
    }
}

bool SoundDevice::AddStreamLocked(KsStreamLink* link) {
    if (link == nullptr || streams.count >= SoundDeviceStreams::kMaxStreams)
        return false;
    streams.streams[streams.count++] = link;
    RefreshPortsLocked();
    return true;
}

void SoundDevice::RemoveStreamLocked(KsStreamLink* link) {
    ULONG kept = 0;
    for (ULONG i = 0; i < streams.count; ++i)
        if (streams.streams[i] != link)
            streams.streams[kept++] = streams.streams[i];
    streams.count = kept;
    RefreshPortsLocked();
}

void SoundDevice::RefreshPortsLocked() {
    for (ULONG pair = 0; pair < linkedCount; ++pair)
        linked[pair]->RefreshKsRoutes();
}

bool SoundDevice::SetVolume(const ZENTOR_SOUND_DEVICE_VOLUME& record) {
    bool changed = false;
    for (ULONG c = 0; c < kChannels; ++c) {
        const LONG level = record.Level[c];
        const UCHAR mute = static_cast<UCHAR>(record.Mute[c] & 1);
        changed = changed || levels[c] != level || mutes[c] != mute;
        levels[c] = level;
        mutes[c] = mute;
    }
    return changed;
}
