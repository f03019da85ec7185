// Executes the host's command messages [1, n, code, seq, arguments] against the registers,
// the SPI and I2C buses and the GPIO lines, and builds the response [1, n, code, seq, data]
// or the error response [1, 6, 0x80, seq, error, code, 0, 0].
#pragma once

#include <cstdint>
#include <span>

#include "peers/quintara/bus_time.h"
#include "peers/quintara/device_message.h"
#include "peers/quintara/gpio.h"
#include "peers/quintara/i2c_bus.h"
#include "peers/quintara/register_file.h"
#include "peers/quintara/spi_bus.h"

namespace peers::quintara {

struct CommandOutcome {
    DeviceMessage response;
    std::int64_t busMicroframes = 0; // time the serial bus transfer itself takes
    bool registerWritten = false;
};

class CommandEngine {
public:
    CommandEngine(RegisterFile& registers, SpiBus& spi, I2cBus& i2c, GpioBlock& gpio)
        : registers_(registers), spi_(spi), i2c_(i2c), gpio_(gpio) {}

    // `message` is a well-framed command message of at least 4 bytes (code and sequence).
    CommandOutcome Execute(BusMicroframe now, std::span<const std::uint8_t> message);

private:
    CommandOutcome Register(std::uint8_t seq, std::span<const std::uint8_t> m);
    CommandOutcome I2c(BusMicroframe now, std::uint8_t seq, std::span<const std::uint8_t> m);
    CommandOutcome Spi(BusMicroframe now, std::uint8_t seq, std::span<const std::uint8_t> m);
    CommandOutcome Gpio(BusMicroframe now, std::uint8_t code, std::uint8_t seq,
                        std::span<const std::uint8_t> m);

    RegisterFile& registers_;
    SpiBus& spi_;
    I2cBus& i2c_;
    GpioBlock& gpio_;
};

} // namespace peers::quintara
