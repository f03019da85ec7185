// The KS audio driver as the driver calls it back: its callback object, set by the KS child's
// interface query and cleared by Release. The streams and MIDI pins reach the KS audio driver
// only through it, so after Release nothing calls the KS audio driver any more. Read and
// changed under the driver-wide spin lock.
#pragma once

#include "zentor_ks.h"

class KsClient {
public:
    void SetCallback(IZentorKsCallback* callback) { callback_ = callback; }
    bool Bound() const { return callback_ != nullptr; }

    ZENTOR_KS_BUFFER* NextBuffer(ULONGLONG context) {
        return callback_ != nullptr ? callback_->NextBuffer(context) : nullptr;
    }
    void BufferDone(ULONGLONG context, ZENTOR_KS_BUFFER* buffer) {
        if (callback_ != nullptr)
            callback_->BufferDone(context, buffer);
    }
    void BufferReturned(ULONGLONG context, ZENTOR_KS_BUFFER* buffer) {
        if (callback_ != nullptr)
            callback_->BufferReturned(context, buffer);
    }
    void EndpointChanged(ULONGLONG endpointHandle) {
        if (callback_ != nullptr)
            callback_->EndpointChanged(endpointHandle);
    }

private:
    IZentorKsCallback* callback_ = nullptr;
};

// The bytes of a KS buffer the driver may use: none without an address.
struct KsBufferBytes {
    UCHAR* data;
    ULONG size;
};
inline KsBufferBytes BytesOf(const ZENTOR_KS_BUFFER* buffer) {
    if (buffer == nullptr || buffer->Address == 0)
        return {nullptr, 0};
    return {reinterpret_cast<UCHAR*>(static_cast<ULONG_PTR>(buffer->Address)), buffer->Bytes};
}
