#include "bench/audio/audio_layout.h"

#include "zentor_rates.h"

namespace audio_bench {
namespace {

// The S/PDIF input rate whose conversion to the device rate runs the longest chain, among
// the rates the input's slots carry (at most twice the device rate).
ULONG LongestChainSource(ULONG rate) {
    switch (rate) {
    case 44100:
        return 96000; // H2, A2, F
    case 48000:
        return 88200; // C1, F (the longest table)
    case 88200:
        return 48000; // F, C2
    case 96000:
        return 44100; // F, A1, H1
    default:
        return 0; // no S/PDIF input at this rate
    }
}

} // namespace

PortLayout LayoutFor(ULONG rate, Load load) {
    PortLayout l;
    l.dsd = ZentorIsDsdRate(rate);
    const bool spdif = !l.dsd && rate <= 96000;
    if (load == Load::Product) {
        // The installation's layouts.
        l.i2sIn = l.dsd ? 3 : 2;
        l.i2sOut = l.dsd ? 3 : rate <= 192000 ? 3 : 2;
    } else if (rate <= 96000 || l.dsd) {
        // Eight ports each way, the port registers' limit: the mixer's 42 inputs (16 + 2 +
        // 16 + 2 + 6 upmixer) are all taken; at 88.2 and 96 kHz the packets are full too
        // (S/PDIF in compact at 96 kHz).
        l.i2sIn = 8;
        l.i2sOut = 8;
    } else if (rate <= 192000) {
        l.i2sIn = l.i2sOut = 4;
    } else {
        l.i2sIn = l.i2sOut = 2;
    }
    l.spdifIn = l.spdifOut = spdif ? 1 : 0;
    if (l.dsd)
        l.virtualBuses = 0; // nothing is mixed at the DSD rates
    l.spdifSourceRate = spdif ? LongestChainSource(rate) : 0;
    return l;
}

const char* LoadName(Load load) {
    return load == Load::Product ? "product" : "stress";
}

ULONG TransferMs(ULONG bufferIndex) {
    constexpr ULONG kMs[] = {1, 2, 4, 8, 12, 16};
    return bufferIndex < 6 ? kMs[bufferIndex] : 16;
}

} // namespace audio_bench
