/*
 * Allocates and frees the sample block, and implements the fifo operations that mix into it or
 * move its write position in bulk. The write position never passes the capacity; samples that do
 * not fit are counted as overflows.
 */
#include "driver/stream/sample_buffer.h"

#include "driver/core/status.h"
#include "driver/dsp/saturating_sum.h"

NTSTATUS SampleBuffer::Allocate(ULONG samples) {
    Free();
    // The limit keeps the byte count within a ULONG: at most 0x3FFFFFFF samples, which is
    // 0xFFFFFFFC bytes.
    if (samples == 0 || samples > 0xFFFFFFFFu / sizeof(LONG))
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    const ULONG bytes = samples * ULONG(sizeof(LONG));
    data_ = static_cast<LONG*>(AllocateZeroed(bytes, kTagSampleBuffer));
    if (data_ == nullptr)
        return AsNtStatus(ZENTOR_STATUS_NO_MEMORY);
    bytes_ = bytes;
    return STATUS_SUCCESS;
}

void SampleBuffer::Free() {
    if (data_ != nullptr)
        ExFreePoolWithTag(data_, kTagSampleBuffer);
    data_ = nullptr;
    bytes_ = 0;
}

NTSTATUS SampleFifo::Allocate(ULONG samples) {
    // The capacity stays 0 until the block exists, so after a failed allocation pushes count as
    // overflows and never reach the null buffer.
    capacity_ = 0;
    write_ = read_ = 0;
    overflows_ = underflows_ = 0;
    const NTSTATUS status = buffer_.Allocate(samples);
    if (NT_SUCCESS(status))
        capacity_ = samples;
    return status;
}

void SampleFifo::Free() {
    buffer_.Free();
    capacity_ = 0;
    write_ = read_ = 0;
}

void SampleFifo::AddAtWrite(LONG sample) {
    if (write_ < capacity_) {
        LONG& slot = buffer_.Data()[write_++];
        slot = SaturatingSum24(slot, sample);
    } else {
        ++overflows_;
    }
}

void SampleFifo::AddAtWriteRun(const LONG* samples, ULONG count) {
    const ULONG room = capacity_ - write_;
    // With capacity 48, write position 46 and count 6, two samples are added and four counted as
    // overflows.
    const ULONG take = count < room ? count : room;
    LONG* to = buffer_.Data() + write_;
    for (ULONG i = 0; i < take; ++i)
        to[i] = SaturatingSum24(to[i], samples[i]);
    write_ += take;
    overflows_ += count - take;
}

void SampleFifo::Advance(ULONG samples) {
    const ULONG room = capacity_ - write_;
    if (samples > room) {
        overflows_ += samples - room;
        samples = room;
    }
    write_ += samples;
}
