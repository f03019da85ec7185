// The messages of the interface's two interrupt pipes: [code, n, n bytes], at most 64 bytes,
// one message per transfer. Codes and the device's own error numbers live here too.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace peers::quintara {

inline constexpr std::size_t kMaxMessageBytes = 64;
inline constexpr std::size_t kMaxMessagePayload = kMaxMessageBytes - 2;

// Message codes (byte 0).
inline constexpr std::uint8_t kMsgCommand = 1;     // command (host) and response (device)
inline constexpr std::uint8_t kMsgStatus = 15;     // device status [15, 2, a, b]
inline constexpr std::uint8_t kMsgMidiIn = 16;     // + port: MIDI input data
inline constexpr std::uint8_t kMsgMidiOut = 128;   // + port: MIDI output data / its ack
inline constexpr std::uint8_t kMsgMidiReset = 160; // + port: ready for more MIDI output
inline constexpr unsigned kMaxMidiPorts = 8;

// Command codes (byte 2 of a command message).
inline constexpr std::uint8_t kCmdRegister = 0x02;
inline constexpr std::uint8_t kCmdI2c = 0x11;
inline constexpr std::uint8_t kCmdSpi = 0x12;
inline constexpr std::uint8_t kCmdGpioMode = 0x20;
inline constexpr std::uint8_t kCmdGpioRead = 0x21;
inline constexpr std::uint8_t kCmdGpioWrite = 0x22;
inline constexpr std::uint8_t kCmdError = 0x80; // response code of a refused command

// Error numbers the device puts into byte 4 of an error response.
enum class DeviceError : std::uint8_t {
    UnknownCommand = 1, // command code not known
    BadLength = 2,      // message length does not fit the command
    BadParameter = 3,   // line, speed, count or bit count out of range
    I2cAddressNak = 4,  // no I2C device acknowledged its address
    I2cDataNak = 5,     // the I2C device refused a written byte
};

// One message as it crosses the pipe: the transfer's bytes and its length.
struct DeviceMessage {
    std::array<std::uint8_t, kMaxMessageBytes> bytes{};
    std::size_t length = 0;

    std::span<const std::uint8_t> View() const { return {bytes.data(), length}; }
    bool operator==(const DeviceMessage& other) const {
        return length == other.length &&
               std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length),
                          other.bytes.begin());
    }
};

// [code, payload size, payload]; a payload beyond 62 bytes is cut there.
DeviceMessage MakeMessage(std::uint8_t code, std::span<const std::uint8_t> payload);
DeviceMessage MakeMessage(std::uint8_t code, std::initializer_list<std::uint8_t> payload);

// A transfer as given, without any framing rule (used for deliberately malformed messages).
DeviceMessage RawMessage(std::span<const std::uint8_t> bytes);

// [1, 6, 0x80, seq, error, refused code, 0, 0].
DeviceMessage MakeErrorResponse(std::uint8_t sequence, DeviceError error, std::uint8_t refusedCode);

// True when the transfer is framed as the pipes require: 2 to 64 bytes, n <= 62, n + 2 bytes.
bool IsWellFramed(std::span<const std::uint8_t> transfer);

} // namespace peers::quintara
