// The engine's side of a KS stream attached to a sound device: the stream's sample format
// and channel map, and a staging area of one packet's frames that the sound device's channel
// pairs fill (capture) or read (playback) before it is copied to or from the KS driver's
// buffers.
#pragma once

#include "driver/core/pool.h"
#include "driver/dsp/kernel_forms.h"

enum KsSampleFormat : ULONG {
    kKsSample32 = 0,       // 32-bit samples
    kKsSample16 = 1,       // 16-bit samples
    kKsSample24Packed = 2, // 3 bytes per sample, low byte first
    kKsSample16Stereo = 3, // 16-bit two-channel data
};

// The KS driver's buffers of one stream, as the engine takes and returns them.
class KsBufferQueue {
public:
    // The next buffer to fill (capture) or to empty (playback); false when there is none.
    virtual bool NextBuffer(UCHAR** data, ULONG* bytes) = 0;
    // The buffer taken last is full (capture) or empty (playback): back to the KS driver.
    virtual void BufferDone() = 0;

protected:
    ~KsBufferQueue() = default;
};

inline constexpr ULONG kTagKsStaging = PoolTag("KsSt");

class KsStreamLink {
public:
    static constexpr ULONG kMaxChannels = 16; // of a sound device (8 pairs)
    static constexpr ULONG kNoPosition = 0xFFFFFFFF;

    KsStreamLink() = default;
    ~KsStreamLink() { Free(); }
    KsStreamLink(const KsStreamLink&) = delete;
    KsStreamLink& operator=(const KsStreamLink&) = delete;

    // `channels` channels of the sound device, each with its sample position in a KS frame
    // of `framePositions` samples (kNoPosition: not in the stream); a staging area for
    // `maxFrames` frames. STATUS_INVALID_PARAMETER for a format, count or position out of
    // range; STATUS_INSUFFICIENT_RESOURCES.
    NTSTATUS Init(KsSampleFormat format, ULONG channels, const ULONG* channelMap,
                  ULONG framePositions, ULONG maxFrames, KsBufferQueue* queue);
    void Free();

    // One frame of the pair at `pairPosition` (2 x the pair's index in the sound device) in a
    // packet of `frames` frames.
    void CapturePair(ULONG pairPosition, ULONG frames, LONG left, LONG right);
    void PlaybackPair(ULONG pairPosition, ULONG frames, LONG* left, LONG* right);
    // `count` consecutive frames of the pair, exactly as as many CapturePair calls.
    void CapturePairs(ULONG pairPosition, ULONG frames, const LONG* left, const LONG* right,
                      ULONG count);
    // `count` consecutive frames of the pair as as many PlaybackPair calls, each sample added
    // with saturation to `left[i]` and `right[i]` (a silent sample is added as 0).
    void AddPlaybackPairs(ULONG pairPosition, ULONG frames, LONG* left, LONG* right, ULONG count);
    // `packets` packets of `frames[i]` frames each, their pairs one after the other in `left`
    // and `right`: exactly as a CapturePairs (or AddPlaybackPairs) call per packet. A stream
    // of one pair whose buffer in use takes all of them at once takes them as one run.
    void CapturePackets(ULONG pairPosition, const LONG* left, const LONG* right,
                        const ULONG* frames, ULONG packets);
    // Playback's runs add with the kernels `forms` allows.
    void AddPlaybackPackets(ULONG pairPosition, LONG* left, LONG* right, const ULONG* frames,
                            ULONG packets, const KernelForms& forms);
    // A stream of one channel pair: no other pair (and so no other port) takes part in its
    // passes.
    bool OnePair() const { return channels_ == 2; }

    ULONG FrameBytes() const { return frameBytes_; }
    // Bytes of the KS buffer in use that hold finished frames (capture) or were taken
    // (playback); 0 without one.
    ULONG BufferBytesUsed() const { return buffer_ != nullptr ? bufferUsed_ : 0; }
    ULONG BuffersProcessed() const { return buffersProcessed_; }
    // Times the KS driver had no buffer when one was needed.
    ULONG BufferMisses() const { return bufferMisses_; }
    void ClearCounters() {
        buffersProcessed_ = 0;
        bufferMisses_ = 0;
    }

private:
    // Where a channel's samples lie in the staging area for a run of frames of its pair: the
    // first one's byte, and how many of the run lie inside this pass (0 for a channel that
    // is not in the stream).
    struct Run {
        UCHAR* first;
        ULONG inside;
    };
    Run RunOf(ULONG channel, ULONG offset, ULONG count) const;
    void StoreRun(const Run& run, const LONG* samples) const;
    // A stream of one pair: its frames lie one after the other in the pass, so a run of
    // them goes in (or out) with the two channels' places in a frame and nothing else.
    void CaptureOnePair(ULONG frames, const LONG* left, const LONG* right, ULONG count);
    void AddOnePairPlayback(ULONG frames, LONG* left, LONG* right, ULONG count);
    void StorePairs(UCHAR* at, const LONG* left, const LONG* right, ULONG count) const;
    void AddPairs(const UCHAR* at, LONG* left, LONG* right, ULONG count,
                  const KernelForms& forms) const;
    LONG LoadOne(const UCHAR* at) const;
    // Adds the run's samples with saturation to `sums` (0 for a sample outside the pass).
    void AddRun(const Run& run, LONG* sums, ULONG count) const;
    // Frames of the pass left for one pair (each frame takes two samples).
    ULONG FramesLeft() const { return (remaining_ + 1) / 2; }
    void Consume(ULONG pairPosition, ULONG frames);
    void StartPass(ULONG frames);
    // A pass's bytes go straight into (capture) or come straight from (playback) the KS
    // buffer in use when it has room for the whole pass: no staging copy. Capture does so
    // only when the stream's one pair fills every byte of its frames, so no byte of the pass
    // keeps what an earlier pass left in the staging area.
    void StartCapturePass(ULONG frames);
    bool StartPlaybackPass(ULONG frames);
    void EndCapturePass();
    void FlushCapture(ULONG bytes);
    // The KS driver's next buffer becomes the one in use; false (a miss counted) without one.
    bool TakeNextBuffer();
    // The buffer in use goes back to the KS driver, counted.
    void HandBack();
    // The bytes of `packets` packets when each is one whole pass of this stream's one pair
    // (between passes, no packet longer than the staging area); 0 when not.
    ULONG OnePassEach(ULONG pairPosition, const ULONG* frames, ULONG packets) const;
    ULONG PullPlayback(ULONG bytes);

    // What a millisecond's runs of one pair read, together in 64 bytes (a millisecond finds
    // the link out of the cache: one line, two at most); the rest after it.
    UCHAR* buffer_ = nullptr; // the KS buffer in use and the bytes of it used
    KsBufferQueue* queue_ = nullptr;
    ULONG channels_ = 0;  // 0 without a staging area
    ULONG remaining_ = 0; // samples left in this pass
    ULONG maxFrames_ = 0;
    ULONG frameBytes_ = 0;
    ULONG bufferBytes_ = 0;
    ULONG bufferUsed_ = 0;
    // A stream of one pair: its channels' bytes in a frame (kNoPosition: not in the stream).
    ULONG leftAt_ = kNoPosition;
    ULONG rightAt_ = kNoPosition;
    ULONG buffersProcessed_ = 0;
    ULONG bufferMisses_ = 0;
    KsSampleFormat format_ = kKsSample32;
    // One pair whose channels take every position of a frame.
    bool pairFillsFrames_ = false;
    bool passInBuffer_ = false;
    UCHAR* staging_ = nullptr;
    ULONG passBytes_ = 0;
    // Where this pass's frames lie: the staging area or the KS buffer in use.
    UCHAR* pass_ = nullptr;
    ULONG sampleBytes_ = 4;
    ULONG stagingBytes_ = 0;
    ULONG offsets_[kMaxChannels / 2] = {}; // per pair, bytes into the staging area
    ULONG map_[kMaxChannels] = {};
};

// A sound device's attached KS streams (at most kMaxStreams).
struct SoundDeviceStreams {
    static constexpr ULONG kMaxStreams = 4;
    KsStreamLink* streams[kMaxStreams];
    ULONG count;
};
