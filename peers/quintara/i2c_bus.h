// The interface's I2C master with a few addressable test devices. The host names a device
// by its address byte (the 7-bit address in bits 1-7; bit 0, the direction, is implied by
// the transfer). A device that does not acknowledge its address or a byte fails the
// transfer, which the command engine answers with an error response.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <vector>

#include "peers/quintara/bus_time.h"

namespace peers::quintara {

class I2cDevice {
public:
    virtual ~I2cDevice() = default;
    // Bytes written after the address; returns how many were acknowledged.
    virtual std::size_t Write(std::span<const std::uint8_t> data) = 0;
    // Bytes read after a (repeated) start.
    virtual void Read(std::span<std::uint8_t> data) = 0;
};

// An EEPROM-like memory: the first written byte sets the address pointer, further bytes are
// stored there (auto-increment, wrapping); reads continue from the pointer. A write-protected
// memory acknowledges the pointer byte and refuses data bytes.
class I2cMemory : public I2cDevice {
public:
    explicit I2cMemory(bool writeProtected = false) : writeProtected_(writeProtected) {}
    std::size_t Write(std::span<const std::uint8_t> data) override;
    void Read(std::span<std::uint8_t> data) override;

    std::uint8_t At(std::uint8_t address) const { return memory_[address]; }
    void Fill(std::uint8_t address, std::span<const std::uint8_t> bytes);

private:
    std::array<std::uint8_t, 256> memory_{};
    std::uint8_t pointer_ = 0;
    bool writeProtected_;
};

enum class I2cResult { Ok, AddressNak, DataNak };

struct I2cTransfer {
    BusMicroframe time = 0;
    std::uint8_t address = 0; // as the host sent it
    unsigned speedKHz = 0;
    std::vector<std::uint8_t> written;
    std::size_t readCount = 0;
    I2cResult result = I2cResult::Ok;
};

class I2cBus {
public:
    static constexpr std::size_t kMaxBytes = 56;

    // Attaches a device at a 7-bit address (replacing one that was there).
    void Attach(std::uint8_t address7, std::shared_ptr<I2cDevice> device);
    void Detach(std::uint8_t address7) { devices_.erase(address7); }

    // One transfer: write phase, then read phase into `read`. Logged.
    I2cResult Transfer(BusMicroframe now, std::uint8_t addressByte, unsigned speedKHz,
                       std::span<const std::uint8_t> write, std::span<std::uint8_t> read);

    // Bus time of a transfer in microframes (at least 1): 9 bit times per byte and address.
    static std::int64_t DurationMicroframes(unsigned speedKHz, std::size_t written,
                                            std::size_t read);

    const std::vector<I2cTransfer>& Log() const { return log_; }
    void ClearLog() { log_.clear(); }

private:
    std::map<std::uint8_t, std::shared_ptr<I2cDevice>> devices_;
    std::vector<I2cTransfer> log_;
};

} // namespace peers::quintara
