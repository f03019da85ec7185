// The two configurations the audio path is measured in, per rate: the product as installed
// (its port layout, four virtual buses, the phono equaliser, the upmixer, S/PDIF in through
// the longest converter chain of the rate) and the stress layout, which fills the packets and
// the mixer's 42 x 34 slots as far as the rate table allows.
#pragma once

#include <string>

#include "platform/kernel/wdm.h"

namespace audio_bench {

enum class Load { Product, Stress };

struct PortLayout {
    ULONG i2sIn = 0; // stereo ports (DSD ports at the DSD rates)
    ULONG i2sOut = 0;
    ULONG spdifIn = 0;
    ULONG spdifOut = 0;
    ULONG virtualBuses = 4;
    bool dsd = false;
    // The S/PDIF source's rate (0: no source), chosen for the longest converter chain.
    ULONG spdifSourceRate = 0;
};

PortLayout LayoutFor(ULONG rate, Load load);
const char* LoadName(Load load);
// The transfer length of each buffer index, in milliseconds (the driver's defaults).
ULONG TransferMs(ULONG bufferIndex);

} // namespace audio_bench
