#include "peers/quintara/codec.h"

#include <algorithm>

namespace peers::quintara {

void CodecModel::Transfer(BusMicroframe now, unsigned bits, std::span<const std::uint8_t> out,
                          std::span<std::uint8_t> in) {
    std::fill(in.begin(), in.end(), std::uint8_t{0});
    if (bits != kFrameBits || out.size() < 3 || !Selects(out[0]))
        return;
    const std::uint8_t reg = out[1];
    if (out[0] == kChipWrite) {
        regs_[reg] = out[2];
        writes_.push_back({now, reg, out[2]});
    } else if (in.size() >= 3) {
        in[2] = regs_[reg];
    }
}

void CodecModel::Reset() {
    regs_.fill(0);
    writes_.clear();
}

} // namespace peers::quintara
