#include "peers/quintara/i2c_bus.h"

#include <algorithm>

namespace peers::quintara {

std::size_t I2cMemory::Write(std::span<const std::uint8_t> data) {
    if (data.empty())
        return 0;
    pointer_ = data[0];
    if (writeProtected_)
        return 1;
    for (std::size_t i = 1; i < data.size(); ++i)
        memory_[pointer_++] = data[i];
    return data.size();
}

void I2cMemory::Read(std::span<std::uint8_t> data) {
    for (auto& b : data)
        b = memory_[pointer_++];
}

void I2cMemory::Fill(std::uint8_t address, std::span<const std::uint8_t> bytes) {
    for (auto b : bytes)
        memory_[address++] = b;
}

void I2cBus::Attach(std::uint8_t address7, std::shared_ptr<I2cDevice> device) {
    devices_[static_cast<std::uint8_t>(address7 & 0x7F)] = std::move(device);
}

I2cResult I2cBus::Transfer(BusMicroframe now, std::uint8_t addressByte, unsigned speedKHz,
                           std::span<const std::uint8_t> write, std::span<std::uint8_t> read) {
    I2cTransfer entry{now,         addressByte,  speedKHz, {write.begin(), write.end()},
                      read.size(), I2cResult::Ok};
    std::fill(read.begin(), read.end(), std::uint8_t{0xFF});
    const auto it = devices_.find(static_cast<std::uint8_t>(addressByte >> 1));
    if (it == devices_.end()) {
        entry.result = I2cResult::AddressNak;
    } else if (!write.empty() && it->second->Write(write) < write.size()) {
        entry.result = I2cResult::DataNak;
    } else if (!read.empty()) {
        it->second->Read(read);
    }
    log_.push_back(std::move(entry));
    return log_.back().result;
}

std::int64_t I2cBus::DurationMicroframes(unsigned speedKHz, std::size_t written, std::size_t read) {
    const std::size_t bytes = 1 + written + (read > 0 ? 1 + read : 0);
    const std::int64_t bits = static_cast<std::int64_t>(bytes) * 9;
    const std::int64_t kHz = speedKHz == 0 ? 100 : speedKHz;
    const std::int64_t microseconds = (bits * 1000 + kHz - 1) / kHz;
    return std::max<std::int64_t>(1, (microseconds + 124) / 125);
}

} // namespace peers::quintara
