#include "peers/quintara/fpga_loader.h"

#include <algorithm>

namespace peers::quintara {

std::uint8_t FpgaLoader::ReverseBits(std::uint8_t b) {
    b = static_cast<std::uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<std::uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    return static_cast<std::uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

void FpgaLoader::Begin() {
    receiving_ = true;
    overflow_ = false;
    bytes_.clear();
    chunks_.clear();
    received_ = 0;
}

void FpgaLoader::Take(std::span<const std::uint8_t> chunk) {
    received_ += chunk.size();
    if (chunks_.size() < kMaxChunksKept)
        chunks_.push_back(static_cast<std::uint32_t>(chunk.size()));
    if (bytes_.size() + chunk.size() > kMaxBitstreamBytes) {
        overflow_ = true;
        return;
    }
    for (const std::uint8_t b : chunk)
        bytes_.push_back(ReverseBits(b));
}

FpgaLoader::Result FpgaLoader::End() {
    receiving_ = false;
    Result r;
    if (overflow_) {
        r.reason = "bitstream larger than the FPGA takes";
        return r;
    }
    const ImageCheck check = CheckImage(bytes_, &r.marker);
    if (check != ImageCheck::Ok) {
        r.reason = ImageCheckName(check);
        return r;
    }
    if (r.marker.kind != ImageKind::FpgaBitstream) {
        r.reason = "not a bitstream";
        return r;
    }
    if (!std::all_of(bytes_.begin() + r.marker.length, bytes_.end(),
                     [](std::uint8_t b) { return b == 0xFF; })) {
        r.reason = "data behind the bitstream";
        return r;
    }
    r.accepted = true;
    return r;
}

} // namespace peers::quintara
