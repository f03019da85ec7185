#include "driver/stream/ks_stream.h"

#include "driver/stream/config_objects.h"
#include "driver/stream/hw_port.h"

namespace {

// Buffers without bytes are finished at once; at most this many for one request.
constexpr ULONG kEmptyBuffersPerRequest = 4;

} // namespace

KsStream::KsStream(KsClient* client, ULONGLONG context, ULONG format)
    : client_(client), context_(context), format_(format) {
    deviceLink.Initialize(this);
    clientLink.Initialize(this);
}

KsStream::~KsStream() {
    link_.Free();
}

void KsStream::JoinLocked(SoundDevice* device) {
    device_ = device;
    InsertTailList(&device->ksStreams, &deviceLink.entry);
}

NTSTATUS KsStream::OpenPorts() {
    if (portsOpen_ || device_ == nullptr)
        return STATUS_SUCCESS;
    for (ULONG pair = 0; pair < device_->linkedCount; ++pair) {
        const NTSTATUS status = device_->linked[pair]->OpenKs(static_cast<KsSampleFormat>(format_));
        if (!NT_SUCCESS(status)) {
            while (pair-- > 0)
                device_->linked[pair]->CloseKs();
            return status;
        }
    }
    portsOpen_ = true;
    return STATUS_SUCCESS;
}

void KsStream::ReleasePorts() {
    if (!portsOpen_ || device_ == nullptr)
        return;
    portsOpen_ = false;
    for (ULONG pair = 0; pair < device_->linkedCount; ++pair)
        device_->linked[pair]->CloseKs();
}

void KsStream::LeaveLocked() {
    if (device_ == nullptr)
        return;
    DetachLocked();
    RemoveEntryList(&deviceLink.entry);
    InitializeListHead(&deviceLink.entry);
    device_ = nullptr;
}

bool KsStream::AttachLocked(ULONG format, const ZENTOR_KS_STREAM_FORMAT& record,
                            ULONG framesPerMicroframe) {
    if (device_ == nullptr || attached_ || format != format_)
        return false;
    const ULONG channels = 2 * device_->entry.PairCount;
    if (record.EndpointChannels != channels || record.ChannelsUsed > channels)
        return false;
    if (format > kKsSample16Stereo || (format == kKsSample16Stereo && record.ChannelsUsed != 2))
        return false;
    if (device_->streams.count >= SoundDeviceStreams::kMaxStreams)
        return false;
    // The endpoint's channels in order, as far as the stream uses them.
    ULONG map[KsStreamLink::kMaxChannels];
    for (ULONG c = 0; c < channels && c < KsStreamLink::kMaxChannels; ++c)
        map[c] = c < record.ChannelsUsed ? c : KsStreamLink::kNoPosition;
    if (!NT_SUCCESS(link_.Init(static_cast<KsSampleFormat>(format), channels, map,
                               record.ChannelsUsed, framesPerMicroframe, this)))
        return false;
    record_ = record;
    device_->AddStreamLocked(&link_);
    attached_ = true;
    return true;
}

void KsStream::DetachLocked() {
    if (!attached_)
        return;
    attached_ = false;
    device_->RemoveStreamLocked(&link_);
    link_.Free();
    if (held_ != nullptr) {
        ZENTOR_KS_BUFFER* buffer = held_;
        held_ = nullptr;
        client_->BufferReturned(context_, buffer);
    }
}

bool KsStream::NextBuffer(UCHAR** data, ULONG* bytes) {
    for (ULONG i = 0; i < kEmptyBuffersPerRequest; ++i) {
        held_ = client_->NextBuffer(context_);
        if (held_ == nullptr)
            return false;
        const KsBufferBytes usable = BytesOf(held_);
        if (usable.size > 0) {
            *data = usable.data;
            *bytes = usable.size;
            return true;
        }
        held_->Bytes = 0;
        BufferDone();
    }
    return false;
}

void KsStream::BufferDone() {
    if (held_ == nullptr)
        return;
    ZENTOR_KS_BUFFER* buffer = held_;
    held_ = nullptr;
    client_->BufferDone(context_, buffer);
}
