// The per-millisecond sample blocks of the channels: a plain block of samples, and the same
// block used as a queue that is reset at the start of every millisecond.
#pragma once

#include "driver/core/pool.h"

inline constexpr ULONG kTagSampleBuffer = PoolTag("SMPB");

class SampleBuffer {
public:
    SampleBuffer() = default;
    ~SampleBuffer() { Free(); }
    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;

    // A zero-filled block of `samples` samples (any old block is freed first);
    // ZENTOR_STATUS_NO_MEMORY (and no block) when the pool is out or the size does not fit.
    NTSTATUS Allocate(ULONG samples);
    void Free();

    LONG* Data() const { return data_; }
    ULONG Bytes() const { return bytes_; }
    ULONG Samples() const { return bytes_ / sizeof(LONG); }
    bool Empty() const { return data_ == nullptr; }

private:
    LONG* data_ = nullptr;
    ULONG bytes_ = 0;
};

// A SampleBuffer as a queue for one millisecond: pushes past the end and pops past what was
// pushed are counted and never fail (a dropped sample, a 0 sample).
class SampleFifo {
public:
    NTSTATUS Allocate(ULONG samples);
    void Free();
    // Both positions back to the start (the start of a millisecond).
    void Reset() {
        write_ = 0;
        read_ = 0;
    }
    void Push(LONG sample) {
        if (write_ < capacity_)
            buffer_.Data()[write_++] = sample;
        else
            ++overflows_;
    }
    LONG Pop() {
        if (read_ < write_)
            return buffer_.Data()[read_++];
        ++underflows_;
        return 0;
    }
    // Push and Pop of `count` samples in order.
    void PushRun(const LONG* samples, ULONG count) {
        const ULONG room = capacity_ - write_;
        const ULONG take = count < room ? count : room;
        LONG* to = buffer_.Data() + write_;
        for (ULONG i = 0; i < take; ++i)
            to[i] = samples[i];
        write_ += take;
        overflows_ += count - take;
    }
    void PopRun(LONG* samples, ULONG count) {
        const ULONG held = write_ - read_;
        const ULONG take = count < held ? count : held;
        const LONG* from = buffer_.Data() + read_;
        for (ULONG i = 0; i < take; ++i)
            samples[i] = from[i];
        for (ULONG i = take; i < count; ++i)
            samples[i] = 0;
        read_ += take;
        underflows_ += count - take;
    }
    // Room for `count` samples at the write position, to be written there and then pushed
    // with Advance; null when fewer fit.
    LONG* WriteSpace(ULONG count) {
        return capacity_ - write_ >= count ? buffer_.Data() + write_ : nullptr;
    }
    // Up to `count` samples popped in place: where they lie, with how many there are in
    // `taken`; the rest of the `count` are underflows (0 samples) for the caller to fill.
    const LONG* PopInPlace(ULONG count, ULONG* taken) {
        const ULONG held = write_ - read_;
        const ULONG take = count < held ? count : held;
        const LONG* from = buffer_.Data() + read_;
        read_ += take;
        underflows_ += count - take;
        *taken = take;
        return from;
    }
    // Adds `sample` with saturation to the sample at the write position and advances it (the
    // upmixer's inputs collect several channels this way); an overflow when full.
    void AddAtWrite(LONG sample);
    void AddAtWriteRun(const LONG* samples, ULONG count);
    // Advances the write position by `samples` after they were written through Data()
    // (overflows beyond the end are counted, the position stops at the end).
    void Advance(ULONG samples);

    ULONG Fill() const { return write_; }
    ULONG Capacity() const { return capacity_; }
    ULONG ReadPosition() const { return read_; }
    LONG* Data() const { return buffer_.Data(); }
    bool Empty() const { return buffer_.Empty(); }
    ULONG Overflows() const { return overflows_; }
    ULONG Underflows() const { return underflows_; }

private:
    SampleBuffer buffer_;
    ULONG capacity_ = 0;
    ULONG write_ = 0; // positions in samples
    ULONG read_ = 0;
    ULONG overflows_ = 0;
    ULONG underflows_ = 0;
};
