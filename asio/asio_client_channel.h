// One channel the ASIO driver offers its host: the kernel driver's channel information and,
// once the host has created buffers, the channel's double buffer, which the kernel driver
// reads (outputs) or fills (inputs) directly.
#pragma once

#include "zentor_channel_records.h"

class AsioClientChannel {
public:
    AsioClientChannel(const ZENTOR_CHANNEL_INFO& info, bool dummy);
    ~AsioClientChannel();
    AsioClientChannel(const AsioClientChannel&) = delete;
    AsioClientChannel& operator=(const AsioClientChannel&) = delete;

    // Replaces the buffer with a zero-filled one of two halves of `frames` frames (8-byte
    // DSD frames, else 4-byte samples). False, with no buffer, when it cannot be allocated.
    bool AllocateBuffer(ULONG frames);
    void FreeBuffer();
    // Silence: 0x96 in every byte of a DSD buffer, zeroes in any other.
    void ClearBuffer();

    const ZENTOR_CHANNEL_INFO& Info() const { return info_; }
    ULONGLONG Id() const { return info_.ChannelId; }
    bool IsInput() const { return info_.Direction == ZENTOR_CHANNEL_DIRECTION_INPUT; }
    bool IsDsd() const { return info_.Format == ZENTOR_CHANNEL_FORMAT_DSD; }
    bool IsDummy() const { return dummy_; }
    void* Buffer() const { return buffer_; }
    ULONG BufferBytes() const { return bufferBytes_; }
    // The second half of the buffer (null without one).
    void* SecondHalf() const;

private:
    ZENTOR_CHANNEL_INFO info_;
    void* buffer_ = nullptr;
    ULONG bufferBytes_ = 0;
    bool dummy_;
};
