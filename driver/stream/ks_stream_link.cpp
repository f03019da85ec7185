#include "driver/stream/ks_stream_link.h"

NTSTATUS KsStreamLink::Init(KsSampleFormat format, ULONG channels, const ULONG* channelMap,
                            ULONG framePositions, ULONG maxFrames, KsBufferQueue* queue) {
    Free();
    if (format > kKsSample16Stereo || channels == 0 || channels > kMaxChannels ||
        channels % 2 != 0 || framePositions == 0 || framePositions > kMaxChannels ||
        maxFrames == 0 || maxFrames > 1024 || queue == nullptr)
        return STATUS_INVALID_PARAMETER;
    if (format == kKsSample16Stereo && framePositions != 2)
        return STATUS_INVALID_PARAMETER;
    for (ULONG i = 0; i < channels; ++i)
        if (channelMap[i] != kNoPosition && channelMap[i] >= framePositions)
            return STATUS_INVALID_PARAMETER;
    format_ = format;
    frameBytes_ = framePositions * SampleBytes();
    const ULONG bytes = maxFrames * frameBytes_;
    staging_ = static_cast<UCHAR*>(AllocateZeroed(bytes, kTagKsStaging));
    if (staging_ == nullptr) {
        frameBytes_ = 0;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    stagingBytes_ = bytes;
    channels_ = channels;
    for (ULONG i = 0; i < channels; ++i)
        map_[i] = channelMap[i];
    maxFrames_ = maxFrames;
    queue_ = queue;
    remaining_ = 0;
    buffer_ = nullptr;
    return STATUS_SUCCESS;
}

void KsStreamLink::Free() {
    if (staging_ != nullptr)
        ExFreePoolWithTag(staging_, kTagKsStaging);
    staging_ = nullptr;
    stagingBytes_ = 0;
    channels_ = 0;
    queue_ = nullptr;
    buffer_ = nullptr;
}

ULONG KsStreamLink::SampleBytes() const {
    switch (format_) {
    case kKsSample16:
    case kKsSample16Stereo:
        return 2;
    case kKsSample24Packed:
        return 3;
    default:
        return 4;
    }
}

void KsStreamLink::Store(UCHAR* at, LONG sample) const {
    const ULONG word = static_cast<ULONG>(sample);
    switch (format_) {
    case kKsSample16:
    case kKsSample16Stereo:
        at[0] = UCHAR(word >> 16);
        at[1] = UCHAR(word >> 24);
        break;
    case kKsSample24Packed:
        at[0] = UCHAR(word >> 8);
        at[1] = UCHAR(word >> 16);
        at[2] = UCHAR(word >> 24);
        break;
    default:
        // Byte by byte (little-endian), one store once compiled: a sample-sized copy call per
        // sample costs more than the sample.
        at[0] = UCHAR(word);
        at[1] = UCHAR(word >> 8);
        at[2] = UCHAR(word >> 16);
        at[3] = UCHAR(word >> 24);
    }
}

LONG KsStreamLink::Load(const UCHAR* at) const {
    ULONG word = 0;
    switch (format_) {
    case kKsSample16:
    case kKsSample16Stereo:
        word = ULONG(at[0]) << 16 | ULONG(at[1]) << 24;
        break;
    case kKsSample24Packed:
        word = ULONG(at[0]) << 8 | ULONG(at[1]) << 16 | ULONG(at[2]) << 24;
        break;
    default:
        word = ULONG(at[0]) | ULONG(at[1]) << 8 | ULONG(at[2]) << 16 | ULONG(at[3]) << 24;
    }
    return static_cast<LONG>(word);
}

UCHAR* KsStreamLink::SampleAt(ULONG pairPosition, ULONG side) {
    const ULONG channel = pairPosition + side;
    if (channel >= channels_ || map_[channel] == kNoPosition)
        return nullptr;
    const ULONG at = offsets_[pairPosition / 2] + map_[channel] * SampleBytes();
    if (at + SampleBytes() > passBytes_)
        return nullptr; // this pair has already written every frame of the pass
    return staging_ + at;
}

void KsStreamLink::StartPass(ULONG frames) {
    if (frames > maxFrames_)
        frames = maxFrames_;
    for (ULONG& offset : offsets_)
        offset = 0;
    passBytes_ = frames * frameBytes_;
    remaining_ = frames * channels_;
}

void KsStreamLink::CapturePair(ULONG pairPosition, ULONG frames, LONG left, LONG right) {
    if (staging_ == nullptr || pairPosition >= channels_ || pairPosition % 2 != 0)
        return;
    if (remaining_ == 0)
        StartPass(frames);
    if (remaining_ == 0)
        return;
    if (UCHAR* at = SampleAt(pairPosition, 0))
        Store(at, left);
    if (UCHAR* at = SampleAt(pairPosition, 1))
        Store(at, right);
    offsets_[pairPosition / 2] += frameBytes_;
    remaining_ = remaining_ > 2 ? remaining_ - 2 : 0;
    if (remaining_ == 0)
        FlushCapture(passBytes_);
}

void KsStreamLink::FlushCapture(ULONG bytes) {
    const UCHAR* from = staging_;
    while (bytes > 0) {
        if (buffer_ == nullptr) {
            if (!queue_->NextBuffer(&buffer_, &bufferBytes_) || buffer_ == nullptr ||
                bufferBytes_ == 0) {
                buffer_ = nullptr;
                ++bufferMisses_;
                return; // the rest of this packet is lost
            }
            bufferUsed_ = 0;
        }
        ULONG take = bufferBytes_ - bufferUsed_;
        if (take > bytes)
            take = bytes;
        RtlCopyMemory(buffer_ + bufferUsed_, from, take);
        bufferUsed_ += take;
        from += take;
        bytes -= take;
        if (bufferUsed_ == bufferBytes_) {
            queue_->BufferDone();
            buffer_ = nullptr;
            ++buffersProcessed_;
        }
    }
}

ULONG KsStreamLink::PullPlayback(ULONG bytes) {
    ULONG pulled = 0;
    while (pulled < bytes) {
        if (buffer_ == nullptr) {
            if (!queue_->NextBuffer(&buffer_, &bufferBytes_) || buffer_ == nullptr ||
                bufferBytes_ == 0) {
                buffer_ = nullptr;
                ++bufferMisses_;
                break;
            }
            bufferUsed_ = 0;
        }
        ULONG take = bufferBytes_ - bufferUsed_;
        if (take > bytes - pulled)
            take = bytes - pulled;
        RtlCopyMemory(staging_ + pulled, buffer_ + bufferUsed_, take);
        bufferUsed_ += take;
        pulled += take;
        if (bufferUsed_ == bufferBytes_) {
            queue_->BufferDone();
            buffer_ = nullptr;
            ++buffersProcessed_;
        }
    }
    if (pulled > 0 && pulled < bytes)
        RtlZeroMemory(staging_ + pulled, bytes - pulled); // the KS driver ran dry mid-pass
    return pulled;
}

void KsStreamLink::PlaybackPair(ULONG pairPosition, ULONG frames, LONG* left, LONG* right) {
    *left = *right = 0;
    if (staging_ == nullptr || pairPosition >= channels_ || pairPosition % 2 != 0)
        return;
    if (remaining_ == 0) {
        if (frames > maxFrames_)
            frames = maxFrames_;
        if (frames == 0 || PullPlayback(frames * frameBytes_) == 0)
            return; // silence now, a new pull at the next sample
        StartPass(frames);
    }
    if (const UCHAR* at = SampleAt(pairPosition, 0))
        *left = Load(at);
    if (const UCHAR* at = SampleAt(pairPosition, 1))
        *right = Load(at);
    offsets_[pairPosition / 2] += frameBytes_;
    remaining_ = remaining_ > 2 ? remaining_ - 2 : 0;
}
