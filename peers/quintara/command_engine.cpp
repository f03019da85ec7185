#include "peers/quintara/command_engine.h"

#include <array>

namespace peers::quintara {

namespace {

CommandOutcome Refuse(std::uint8_t seq, DeviceError error, std::uint8_t code) {
    return {MakeErrorResponse(seq, error, code), 0, false};
}

CommandOutcome Answer(std::uint8_t code, std::uint8_t seq, std::span<const std::uint8_t> data,
                      std::int64_t busMicroframes = 0) {
    std::array<std::uint8_t, kMaxMessagePayload> payload{};
    payload[0] = code;
    payload[1] = seq;
    std::copy(data.begin(), data.end(), payload.begin() + 2);
    return {MakeMessage(kMsgCommand, std::span(payload.data(), data.size() + 2)), busMicroframes,
            false};
}

} // namespace

CommandOutcome CommandEngine::Execute(BusMicroframe now, std::span<const std::uint8_t> m) {
    const std::uint8_t code = m[2];
    const std::uint8_t seq = m[3];
    switch (code) {
    case kCmdRegister:
        return Register(seq, m);
    case kCmdI2c:
        return I2c(now, seq, m);
    case kCmdSpi:
        return Spi(now, seq, m);
    case kCmdGpioMode:
    case kCmdGpioRead:
    case kCmdGpioWrite:
        return Gpio(now, code, seq, m);
    default:
        return Refuse(seq, DeviceError::UnknownCommand, code);
    }
}

// [1, 5, 0x02, seq, register (bit 7: read), value high, value low] -> the same with the value
// the register holds afterwards.
CommandOutcome CommandEngine::Register(std::uint8_t seq, std::span<const std::uint8_t> m) {
    if (m.size() != 7)
        return Refuse(seq, DeviceError::BadLength, kCmdRegister);
    const std::uint8_t number = m[4];
    bool written = false;
    if ((number & 0x80) == 0) {
        registers_.Write(number, static_cast<std::uint16_t>(m[5] << 8 | m[6]));
        written = true;
    }
    const std::uint16_t value = registers_.Read(number & 0x7F);
    const std::array<std::uint8_t, 3> data{number, static_cast<std::uint8_t>(value >> 8),
                                           static_cast<std::uint8_t>(value)};
    auto outcome = Answer(kCmdRegister, seq, data);
    outcome.registerWritten = written;
    return outcome;
}

// [1, n, 0x11, seq, speed / 10, address, write count, read count, written bytes].
CommandOutcome CommandEngine::I2c(BusMicroframe now, std::uint8_t seq,
                                  std::span<const std::uint8_t> m) {
    if (m.size() < 8)
        return Refuse(seq, DeviceError::BadLength, kCmdI2c);
    const unsigned speedKHz = m[4] * 10u;
    const std::size_t writeCount = m[6];
    const std::size_t readCount = m[7];
    if (writeCount > I2cBus::kMaxBytes || readCount > I2cBus::kMaxBytes ||
        (speedKHz != 100 && speedKHz != 400))
        return Refuse(seq, DeviceError::BadParameter, kCmdI2c);
    if (m.size() != 8 + writeCount)
        return Refuse(seq, DeviceError::BadLength, kCmdI2c);
    std::array<std::uint8_t, I2cBus::kMaxBytes> read{};
    const auto result = i2c_.Transfer(now, m[5], speedKHz, m.subspan(8, writeCount),
                                      std::span(read.data(), readCount));
    if (result == I2cResult::AddressNak)
        return Refuse(seq, DeviceError::I2cAddressNak, kCmdI2c);
    if (result == I2cResult::DataNak)
        return Refuse(seq, DeviceError::I2cDataNak, kCmdI2c);
    return Answer(kCmdI2c, seq, std::span(read.data(), readCount),
                  I2cBus::DurationMicroframes(speedKHz, writeCount, readCount));
}

// [1, n, 0x12, seq, bits 8-15, bits 0-7, parameter 1, 2, 3, clock divider, data out].
CommandOutcome CommandEngine::Spi(BusMicroframe now, std::uint8_t seq,
                                  std::span<const std::uint8_t> m) {
    if (m.size() < 10)
        return Refuse(seq, DeviceError::BadLength, kCmdSpi);
    const unsigned bits = static_cast<unsigned>(m[4] << 8 | m[5]);
    const std::size_t bytes = (bits + 7) / 8;
    if (bytes == 0 || bytes > SpiBus::kMaxBytes)
        return Refuse(seq, DeviceError::BadParameter, kCmdSpi);
    if (m.size() != 10 + bytes)
        return Refuse(seq, DeviceError::BadLength, kCmdSpi);
    SpiFrame frame{now, bits, m[6], m[7], m[8], m[9], {m.begin() + 10, m.end()}};
    std::array<std::uint8_t, SpiBus::kMaxBytes> in{};
    spi_.Transfer(frame, std::span(in.data(), bytes));
    return Answer(kCmdSpi, seq, std::span(in.data(), bytes), SpiBus::DurationMicroframes(frame));
}

// [1, 4, code, seq, line, mode or value]; a read answers [1, 4, 0x21, seq, line, value].
CommandOutcome CommandEngine::Gpio(BusMicroframe now, std::uint8_t code, std::uint8_t seq,
                                   std::span<const std::uint8_t> m) {
    if (m.size() != 6)
        return Refuse(seq, DeviceError::BadLength, code);
    const unsigned line = m[4];
    if (!GpioBlock::ValidLine(line))
        return Refuse(seq, DeviceError::BadParameter, code);
    switch (code) {
    case kCmdGpioMode:
        gpio_.SetMode(now, line, m[5]);
        return Answer(code, seq, {});
    case kCmdGpioWrite:
        gpio_.Write(now, line, m[5]);
        return Answer(code, seq, {});
    default: {
        const std::array<std::uint8_t, 2> data{m[4], gpio_.Read(now, line)};
        return Answer(code, seq, data);
    }
    }
}

} // namespace peers::quintara
