// The interface's SPI master: the transfer parameters the host sends with each frame are
// kept in a log; the codec is the one device on the bus, and a frame for any other chip
// address reads back 0xFF (nobody drives the data line).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "peers/quintara/bus_time.h"
#include "peers/quintara/codec.h"

namespace peers::quintara {

struct SpiFrame {
    BusMicroframe time = 0;
    unsigned bits = 0;
    std::uint8_t parameter1 = 0;
    std::uint8_t parameter2 = 0;
    std::uint8_t parameter3 = 0;
    std::uint8_t clockDivider = 0;
    std::vector<std::uint8_t> out;
};

class SpiBus {
public:
    static constexpr unsigned kMaxBytes = 54;

    // Shifts `frame.out` out and fills `in` (same length); the frame is logged.
    void Transfer(const SpiFrame& frame, std::span<std::uint8_t> in);

    // Bus time of one transfer in microframes (at least 1): 80000 / divider kHz, 0 = fastest.
    static std::int64_t DurationMicroframes(const SpiFrame& frame);

    CodecModel& Codec() { return codec_; }
    const CodecModel& Codec() const { return codec_; }
    const std::vector<SpiFrame>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }
    void Reset();

private:
    CodecModel codec_;
    std::vector<SpiFrame> log_;
};

} // namespace peers::quintara
