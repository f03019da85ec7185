#include "peers/quintara/spi_bus.h"

#include <algorithm>

namespace peers::quintara {

void SpiBus::Transfer(const SpiFrame& frame, std::span<std::uint8_t> in) {
    log_.push_back(frame);
    if (!frame.out.empty() && CodecModel::Selects(frame.out[0])) {
        codec_.Transfer(frame.time, frame.bits, frame.out, in);
        return;
    }
    std::fill(in.begin(), in.end(), std::uint8_t{0xFF});
}

std::int64_t SpiBus::DurationMicroframes(const SpiFrame& frame) {
    // The divider gives the clock as 80000 / divider kHz (0: the 80 MHz base clock).
    const std::int64_t kHz = frame.clockDivider == 0 ? 80000 : 80000 / frame.clockDivider;
    const std::int64_t microseconds =
        (static_cast<std::int64_t>(frame.bits) * 1000 + kHz - 1) / kHz;
    return std::max<std::int64_t>(1, (microseconds + 124) / 125);
}

void SpiBus::Reset() {
    codec_.Reset();
    log_.clear();
}

} // namespace peers::quintara
