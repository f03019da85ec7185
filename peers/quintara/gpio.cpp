#include "peers/quintara/gpio.h"

namespace peers::quintara {

void GpioBlock::SetMode(BusMicroframe now, unsigned line, std::uint8_t mode) {
    mode_.at(line) = mode;
    log_.push_back({now, Op::Mode, static_cast<std::uint8_t>(line), mode});
}

void GpioBlock::Write(BusMicroframe now, unsigned line, std::uint8_t value) {
    latch_.at(line) = value != 0 ? 1 : 0;
    log_.push_back({now, Op::Write, static_cast<std::uint8_t>(line), value});
}

std::uint8_t GpioBlock::Read(BusMicroframe now, unsigned line) {
    const std::uint8_t value = Level(line);
    log_.push_back({now, Op::Read, static_cast<std::uint8_t>(line), value});
    return value;
}

void GpioBlock::Reset() {
    mode_.fill(0);
    latch_.fill(0);
    external_.fill(0);
    log_.clear();
}

} // namespace peers::quintara
