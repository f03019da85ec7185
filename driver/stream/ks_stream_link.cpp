#include "driver/stream/ks_stream_link.h"

#include <cstddef>

#include "driver/dsp/saturating_sum.h"
#include "driver/stream/pair_runs.h"

namespace {

// The formats keep the internal word's top bytes, low byte first: all four, the upper three
// or the upper two. Byte by byte (one store or load once compiled: a sample-sized copy call
// per sample costs more than the sample).
struct Sample32 {
    static constexpr ULONG kBytes = 4;
    static void Store(UCHAR* at, ULONG word) {
        at[0] = UCHAR(word);
        at[1] = UCHAR(word >> 8);
        at[2] = UCHAR(word >> 16);
        at[3] = UCHAR(word >> 24);
    }
    static LONG Load(const UCHAR* at) {
        return LONG(ULONG(at[0]) | ULONG(at[1]) << 8 | ULONG(at[2]) << 16 | ULONG(at[3]) << 24);
    }
};
struct Sample24 {
    static constexpr ULONG kBytes = 3;
    static void Store(UCHAR* at, ULONG word) {
        at[0] = UCHAR(word >> 8);
        at[1] = UCHAR(word >> 16);
        at[2] = UCHAR(word >> 24);
    }
    static LONG Load(const UCHAR* at) {
        return LONG(ULONG(at[0]) << 8 | ULONG(at[1]) << 16 | ULONG(at[2]) << 24);
    }
};
struct Sample16 {
    static constexpr ULONG kBytes = 2;
    static void Store(UCHAR* at, ULONG word) {
        at[0] = UCHAR(word >> 16);
        at[1] = UCHAR(word >> 24);
    }
    static LONG Load(const UCHAR* at) { return LONG(ULONG(at[0]) << 16 | ULONG(at[1]) << 24); }
};

// Calls `body` with the sample layout of the format: the one place a format is mapped.
template <class Body>
decltype(auto) WithSample(KsSampleFormat format, Body body) {
    switch (format) {
    case kKsSample16:
    case kKsSample16Stereo:
        return body(Sample16{});
    case kKsSample24Packed:
        return body(Sample24{});
    default:
        return body(Sample32{});
    }
}

ULONG BytesOf(KsSampleFormat format) {
    return WithSample(format, [](auto sample) { return decltype(sample)::kBytes; });
}

template <class Sample>
void StoreEach(UCHAR* at, ULONG stride, const LONG* samples, ULONG count) {
    for (ULONG i = 0; i < count; ++i, at += stride)
        Sample::Store(at, ULONG(samples[i]));
}

template <class Sample>
void AddEach(const UCHAR* at, ULONG stride, LONG* sums, ULONG count) {
    for (ULONG i = 0; i < count; ++i, at += stride)
        sums[i] = SaturatingSum24(sums[i], Sample::Load(at));
}

constexpr ULONG kAbsent = KsStreamLink::kNoPosition;

// Both channels of a run of one-pair frames (a channel not in the stream is skipped).
template <class Sample>
void StoreBoth(UCHAR* at, ULONG stride, ULONG leftAt, ULONG rightAt, const LONG* left,
               const LONG* right, ULONG count) {
    if (leftAt != kAbsent && rightAt != kAbsent) {
        for (ULONG i = 0; i < count; ++i, at += stride) {
            Sample::Store(at + leftAt, ULONG(left[i]));
            Sample::Store(at + rightAt, ULONG(right[i]));
        }
        return;
    }
    if (leftAt != kAbsent)
        StoreEach<Sample>(at + leftAt, stride, left, count);
    if (rightAt != kAbsent)
        StoreEach<Sample>(at + rightAt, stride, right, count);
}

// A channel not in the stream plays as 0, which the 24-bit sum still applies.
void AddSilence(LONG* sums, ULONG count) {
    for (ULONG i = 0; i < count; ++i)
        sums[i] = SaturatingSum24(sums[i], 0);
}

template <class Sample>
void AddBoth(const UCHAR* at, ULONG stride, ULONG leftAt, ULONG rightAt, LONG* left, LONG* right,
             ULONG count) {
    if (leftAt != kAbsent && rightAt != kAbsent) {
        for (ULONG i = 0; i < count; ++i, at += stride) {
            left[i] = SaturatingSum24(left[i], Sample::Load(at + leftAt));
            right[i] = SaturatingSum24(right[i], Sample::Load(at + rightAt));
        }
        return;
    }
    if (leftAt != kAbsent)
        AddEach<Sample>(at + leftAt, stride, left, count);
    else
        AddSilence(left, count);
    if (rightAt != kAbsent)
        AddEach<Sample>(at + rightAt, stride, right, count);
    else
        AddSilence(right, count);
}

} // namespace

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
    static_assert(offsetof(KsStreamLink, passInBuffer_) < 64, "a run's fields fit in 64 bytes");
    format_ = format;
    sampleBytes_ = BytesOf(format);
    frameBytes_ = framePositions * sampleBytes_;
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
    pass_ = staging_;
    passInBuffer_ = false;
    // One pair whose present channels take each position of a frame exactly once.
    const ULONG present = (channelMap[0] != kNoPosition) + (channelMap[1] != kNoPosition);
    pairFillsFrames_ = channels == 2 && present == framePositions &&
                       (present == 1 || channelMap[0] != channelMap[1]);
    leftAt_ = channelMap[0] != kNoPosition ? channelMap[0] * sampleBytes_ : kNoPosition;
    rightAt_ = channelMap[1] != kNoPosition ? channelMap[1] * sampleBytes_ : kNoPosition;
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
    pass_ = nullptr;
    passInBuffer_ = false;
    remaining_ = 0;
}

KsStreamLink::Run KsStreamLink::RunOf(ULONG channel, ULONG offset, ULONG count) const {
    if (map_[channel] == kNoPosition)
        return {nullptr, 0};
    const ULONG at = offset + map_[channel] * sampleBytes_;
    if (at + sampleBytes_ > passBytes_)
        return {nullptr, 0}; // this pair has already written every frame of the pass
    const ULONG room = passBytes_ - at - sampleBytes_; // bytes after the first sample's start
    if (count == 0 || (count - 1) * frameBytes_ <= room)
        return {pass_ + at, count}; // the whole run lies inside (no division)
    return {pass_ + at, room / frameBytes_ + 1};
}

void KsStreamLink::StoreRun(const Run& run, const LONG* samples) const {
    WithSample(format_, [&](auto sample) {
        StoreEach<decltype(sample)>(run.first, frameBytes_, samples, run.inside);
    });
}

void KsStreamLink::AddRun(const Run& run, LONG* sums, ULONG count) const {
    WithSample(format_, [&](auto sample) {
        AddEach<decltype(sample)>(run.first, frameBytes_, sums, run.inside);
    });
    // A sample outside the pass or the stream plays as 0, which the 24-bit sum still applies.
    AddSilence(sums + run.inside, count - run.inside);
}

LONG KsStreamLink::LoadOne(const UCHAR* at) const {
    return WithSample(format_, [at](auto sample) { return decltype(sample)::Load(at); });
}

void KsStreamLink::Consume(ULONG pairPosition, ULONG frames) {
    offsets_[pairPosition / 2] += frames * frameBytes_;
    remaining_ = remaining_ > 2 * frames ? remaining_ - 2 * frames : 0;
}

void KsStreamLink::StartPass(ULONG frames) {
    if (frames > maxFrames_)
        frames = maxFrames_;
    for (ULONG& offset : offsets_)
        offset = 0;
    passBytes_ = frames * frameBytes_;
    remaining_ = frames * channels_;
    pass_ = staging_;
    passInBuffer_ = false;
}

void KsStreamLink::StartCapturePass(ULONG frames) {
    StartPass(frames);
    if (pairFillsFrames_ && buffer_ != nullptr && bufferBytes_ - bufferUsed_ >= passBytes_) {
        pass_ = buffer_ + bufferUsed_;
        passInBuffer_ = true;
    }
}

void KsStreamLink::EndCapturePass() {
    if (!passInBuffer_) {
        FlushCapture(passBytes_);
        return;
    }
    pass_ = staging_;
    passInBuffer_ = false;
    bufferUsed_ += passBytes_;
    if (bufferUsed_ == bufferBytes_)
        HandBack();
}

bool KsStreamLink::StartPlaybackPass(ULONG frames) {
    if (frames > maxFrames_)
        frames = maxFrames_;
    if (frames == 0)
        return false;
    const ULONG bytes = frames * frameBytes_;
    // Read in place while the buffer keeps bytes after the pass (it goes back to the KS
    // driver only once emptied, which the copy below does at once).
    if (buffer_ != nullptr && bufferBytes_ - bufferUsed_ > bytes) {
        StartPass(frames);
        pass_ = buffer_ + bufferUsed_;
        passInBuffer_ = true;
        bufferUsed_ += bytes;
        return true;
    }
    if (PullPlayback(bytes) == 0)
        return false; // silence now, a new pull at the next sample
    StartPass(frames);
    return true;
}

void KsStreamLink::CapturePair(ULONG pairPosition, ULONG frames, LONG left, LONG right) {
    CapturePairs(pairPosition, frames, &left, &right, 1);
}

void KsStreamLink::CapturePairs(ULONG pairPosition, ULONG frames, const LONG* left,
                                const LONG* right, ULONG count) {
    if (staging_ == nullptr || pairPosition >= channels_ || pairPosition % 2 != 0)
        return;
    if (channels_ == 2) {
        CaptureOnePair(frames, left, right, count);
        return;
    }
    while (count > 0) {
        if (remaining_ == 0)
            StartCapturePass(frames);
        if (remaining_ == 0)
            return;
        const ULONG run = count < FramesLeft() ? count : FramesLeft();
        const ULONG offset = offsets_[pairPosition / 2];
        StoreRun(RunOf(pairPosition, offset, run), left);
        StoreRun(RunOf(pairPosition + 1, offset, run), right);
        Consume(pairPosition, run);
        left += run;
        right += run;
        count -= run;
        if (remaining_ == 0)
            EndCapturePass();
    }
}

void KsStreamLink::CaptureOnePair(ULONG frames, const LONG* left, const LONG* right, ULONG count) {
    while (count > 0) {
        if (remaining_ == 0)
            StartCapturePass(frames);
        if (remaining_ == 0)
            return;
        // The pair fills the pass frame after frame: a run never passes its end.
        const ULONG run = count < remaining_ / 2 ? count : remaining_ / 2;
        StorePairs(pass_ + offsets_[0], left, right, run);
        offsets_[0] += run * frameBytes_;
        remaining_ -= 2 * run;
        left += run;
        right += run;
        count -= run;
        if (remaining_ == 0)
            EndCapturePass();
    }
}

void KsStreamLink::StorePairs(UCHAR* at, const LONG* left, const LONG* right, ULONG count) const {
    if (format_ == kKsSample32 && frameBytes_ == 8 && leftAt_ + rightAt_ == 4) {
        if (leftAt_ == 0)
            pair_runs::StoreFrames32(at, left, right, count);
        else
            pair_runs::StoreFrames32(at, right, left, count);
        return;
    }
    WithSample(format_, [&](auto sample) {
        StoreBoth<decltype(sample)>(at, frameBytes_, leftAt_, rightAt_, left, right, count);
    });
}

void KsStreamLink::AddPairs(const UCHAR* at, LONG* left, LONG* right, ULONG count,
                            const KernelForms& forms) const {
    if (format_ == kKsSample32 && frameBytes_ == 8 && leftAt_ + rightAt_ == 4) {
        if (leftAt_ == 0)
            pair_runs::AddFrames32(at, left, right, count, forms);
        else
            pair_runs::AddFrames32(at, right, left, count, forms);
        return;
    }
    WithSample(format_, [&](auto sample) {
        AddBoth<decltype(sample)>(at, frameBytes_, leftAt_, rightAt_, left, right, count);
    });
}

void KsStreamLink::FlushCapture(ULONG bytes) {
    const UCHAR* from = staging_;
    while (bytes > 0) {
        if (buffer_ == nullptr && !TakeNextBuffer())
            return; // the rest of this packet is lost
        ULONG take = bufferBytes_ - bufferUsed_;
        if (take > bytes)
            take = bytes;
        RtlCopyMemory(buffer_ + bufferUsed_, from, take);
        bufferUsed_ += take;
        from += take;
        bytes -= take;
        if (bufferUsed_ == bufferBytes_)
            HandBack();
    }
}

ULONG KsStreamLink::PullPlayback(ULONG bytes) {
    ULONG pulled = 0;
    while (pulled < bytes) {
        if (buffer_ == nullptr && !TakeNextBuffer())
            break;
        ULONG take = bufferBytes_ - bufferUsed_;
        if (take > bytes - pulled)
            take = bytes - pulled;
        RtlCopyMemory(staging_ + pulled, buffer_ + bufferUsed_, take);
        bufferUsed_ += take;
        pulled += take;
        if (bufferUsed_ == bufferBytes_)
            HandBack();
    }
    if (pulled > 0 && pulled < bytes)
        RtlZeroMemory(staging_ + pulled, bytes - pulled); // the KS driver ran dry mid-pass
    return pulled;
}

void KsStreamLink::PlaybackPair(ULONG pairPosition, ULONG frames, LONG* left, LONG* right) {
    *left = *right = 0;
    if (staging_ == nullptr || pairPosition >= channels_ || pairPosition % 2 != 0)
        return;
    if (remaining_ == 0 && !StartPlaybackPass(frames))
        return; // silence now, a new pull at the next sample
    const ULONG offset = offsets_[pairPosition / 2];
    const Run l = RunOf(pairPosition, offset, 1);
    const Run r = RunOf(pairPosition + 1, offset, 1);
    if (l.inside > 0)
        *left = LoadOne(l.first);
    if (r.inside > 0)
        *right = LoadOne(r.first);
    Consume(pairPosition, 1);
}

void KsStreamLink::AddPlaybackPairs(ULONG pairPosition, ULONG frames, LONG* left, LONG* right,
                                    ULONG count) {
    const bool plays = staging_ != nullptr && pairPosition < channels_ && pairPosition % 2 == 0;
    if (plays && channels_ == 2) {
        AddOnePairPlayback(frames, left, right, count);
        return;
    }
    while (count > 0) {
        if (plays && remaining_ == 0)
            StartPlaybackPass(frames);
        if (!plays || remaining_ == 0) {
            // Silence for this frame; a new pull at the next.
            *left = SaturatingSum24(*left, 0);
            *right = SaturatingSum24(*right, 0);
            ++left;
            ++right;
            --count;
            continue;
        }
        const ULONG run = count < FramesLeft() ? count : FramesLeft();
        const ULONG offset = offsets_[pairPosition / 2];
        AddRun(RunOf(pairPosition, offset, run), left, run);
        AddRun(RunOf(pairPosition + 1, offset, run), right, run);
        Consume(pairPosition, run);
        left += run;
        right += run;
        count -= run;
    }
}

void KsStreamLink::AddOnePairPlayback(ULONG frames, LONG* left, LONG* right, ULONG count) {
    while (count > 0) {
        if (remaining_ == 0 && !StartPlaybackPass(frames)) {
            // Silence for this frame; a new pull at the next.
            AddSilence(left++, 1);
            AddSilence(right++, 1);
            --count;
            continue;
        }
        const ULONG run = count < remaining_ / 2 ? count : remaining_ / 2;
        AddPairs(pass_ + offsets_[0], left, right, run, KernelForms::Baseline());
        offsets_[0] += run * frameBytes_;
        remaining_ -= 2 * run;
        left += run;
        right += run;
        count -= run;
    }
}

ULONG KsStreamLink::OnePassEach(ULONG pairPosition, const ULONG* frames, ULONG packets) const {
    // (A link without a staging area has no channels.)
    if (channels_ != 2 || pairPosition != 0 || remaining_ != 0)
        return 0;
    ULONG total = 0;
    for (ULONG i = 0; i < packets; ++i) {
        if (frames[i] > maxFrames_)
            return 0;
        total += frames[i];
    }
    return total * frameBytes_;
}

bool KsStreamLink::TakeNextBuffer() {
    if (queue_->NextBuffer(&buffer_, &bufferBytes_) && buffer_ != nullptr && bufferBytes_ != 0) {
        bufferUsed_ = 0;
        return true;
    }
    buffer_ = nullptr;
    ++bufferMisses_;
    return false;
}

void KsStreamLink::HandBack() {
    queue_->BufferDone();
    buffer_ = nullptr;
    ++buffersProcessed_;
}

void KsStreamLink::CapturePackets(ULONG pairPosition, const LONG* left, const LONG* right,
                                  const ULONG* frames, ULONG packets) {
    while (packets > 0) {
        if (frames[0] == 0) { // takes no pass
            ++frames;
            --packets;
            continue;
        }
        const ULONG bytes = OnePassEach(pairPosition, frames, packets);
        if (bytes == 0 || !pairFillsFrames_)
            break;
        // The first pass would take the KS driver's next buffer at its end: taken now, its
        // bytes are the same; without one that pass is lost, as it would have been.
        if (buffer_ == nullptr && !TakeNextBuffer()) {
            left += frames[0];
            right += frames[0];
            ++frames;
            --packets;
            continue;
        }
        if (bufferBytes_ - bufferUsed_ < bytes)
            break;
        // Each pass would go straight into the buffer in use, one after the other.
        StorePairs(buffer_ + bufferUsed_, left, right, bytes / frameBytes_);
        bufferUsed_ += bytes;
        if (bufferUsed_ == bufferBytes_)
            HandBack();
        return;
    }
    for (ULONG i = 0; i < packets; ++i) {
        CapturePairs(pairPosition, frames[i], left, right, frames[i]);
        left += frames[i];
        right += frames[i];
    }
}

void KsStreamLink::AddPlaybackPackets(ULONG pairPosition, LONG* left, LONG* right,
                                      const ULONG* frames, ULONG packets,
                                      const KernelForms& forms) {
    while (packets > 0) {
        if (frames[0] == 0) { // takes no pass
            ++frames;
            --packets;
            continue;
        }
        const ULONG bytes = OnePassEach(pairPosition, frames, packets);
        if (bytes == 0)
            break;
        // The first pass would take the KS driver's next buffer before it reads: taken now.
        // Without one its first frame is silent and the rest of its packet goes on as it would
        // have (a new pull at each frame).
        if (buffer_ == nullptr && !TakeNextBuffer()) {
            AddSilence(left, 1);
            AddSilence(right, 1);
            AddOnePairPlayback(frames[0], left + 1, right + 1, frames[0] - 1);
            left += frames[0];
            right += frames[0];
            ++frames;
            --packets;
            continue;
        }
        if (bufferBytes_ - bufferUsed_ < bytes)
            break;
        // Each pass would be read in place, or, the last one when it empties the buffer, from
        // a copy taken as the buffer goes back: the same samples, and the buffer goes back
        // between the same calls.
        AddPairs(buffer_ + bufferUsed_, left, right, bytes / frameBytes_, forms);
        bufferUsed_ += bytes;
        if (bufferUsed_ == bufferBytes_)
            HandBack();
        return;
    }
    for (ULONG i = 0; i < packets; ++i) {
        AddPlaybackPairs(pairPosition, frames[i], left, right, frames[i]);
        left += frames[i];
        right += frames[i];
    }
}
