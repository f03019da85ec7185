#include "asio/asio_client_channel.h"

#include <cstring>

#include "platform/win32/windows.h"

namespace {

constexpr UCHAR kDsdSilence = 0x96;
// The largest host buffer: 65536 frames of 16 bytes (a DSD double buffer).
constexpr ULONGLONG kMaxBufferBytes = 65536ull * 16;

} // namespace

AsioClientChannel::AsioClientChannel(const ZENTOR_CHANNEL_INFO& info, bool dummy)
    : info_(info), dummy_(dummy) {}

AsioClientChannel::~AsioClientChannel() {
    FreeBuffer();
}

bool AsioClientChannel::AllocateBuffer(ULONG frames) {
    FreeBuffer();
    const ULONGLONG bytes = static_cast<ULONGLONG>(frames) * (IsDsd() ? 16 : 8);
    if (bytes == 0 || bytes > kMaxBufferBytes)
        return false;
    void* buffer =
        VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (buffer == nullptr)
        return false;
    std::memset(buffer, 0, static_cast<size_t>(bytes));
    buffer_ = buffer;
    bufferBytes_ = static_cast<ULONG>(bytes);
    return true;
}

void AsioClientChannel::FreeBuffer() {
    if (buffer_ != nullptr)
        VirtualFree(buffer_, 0, MEM_RELEASE);
    buffer_ = nullptr;
    bufferBytes_ = 0;
}

void AsioClientChannel::ClearBuffer() {
    if (buffer_ != nullptr)
        std::memset(buffer_, IsDsd() ? kDsdSilence : 0, bufferBytes_);
}

void* AsioClientChannel::SecondHalf() const {
    return buffer_ == nullptr ? nullptr : static_cast<UCHAR*>(buffer_) + bufferBytes_ / 2;
}
