#include "driver/core/status.h"
#include "driver/stream/port_types.h"

namespace {

ULONG ByteSwap(ULONG word) {
    return (word >> 24) | (word >> 8 & 0xFF00) | (word << 8 & 0xFF0000) | (word << 24);
}

} // namespace

DsdChannel::DsdChannel(ChannelSetManager* owner, ULONG index, ULONG offset, bool input)
    : HwPort(owner, kPortTypeDsd, index, offset, input, false, false) {}

void DsdChannel::Capture(const ULONG* data, ULONG blocks, ULONG blockQuadlets, const KernelForms&) {
    const ULONG* pair = data + DataBlockOffset();
    AsioLink& asio = Half(0).asio;
    for (ULONG b = 0; b < blocks; ++b, pair += blockQuadlets) {
        asio.Write(static_cast<LONG>(ByteSwap(pair[0])));
        asio.Write(static_cast<LONG>(ByteSwap(pair[1])));
    }
}

void DsdChannel::Playback(ULONG* data, ULONG blocks, ULONG blockQuadlets) {
    ULONG* pair = data + DataBlockOffset();
    AsioLink& asio = Half(0).asio;
    for (ULONG b = 0; b < blocks; ++b, pair += blockQuadlets)
        for (ULONG q = 0; q < 2; ++q) {
            LONG word = 0;
            pair[q] = asio.ReadFirst(&word) ? ByteSwap(static_cast<ULONG>(word)) : kIdleWord;
        }
}

NTSTATUS DsdChannel::OpenAsio() {
    if (AsioOpenCount() != 0)
        return AsNtStatus(ZENTOR_STATUS_IN_USE);
    return HwPort::OpenAsio();
}
