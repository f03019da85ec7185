// A scripted host for the whole emulated interface: it plays the USB host's part (the bus
// port, bus time, detaching the device and attaching it again when it re-enumerates) and a
// small boot host that issues the device protocol's requests (vendor requests, RAM downloads
// between CPU hold and release, FPGA downloads), so tests can check what the device answers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "peers/quintara/quintara_device.h"

namespace peers::quintara::test {

struct Answer {
    platform::usb::Response response = platform::usb::Response::Stall;
    std::vector<std::uint8_t> data; // IN: the bytes sent
    std::size_t length = 0;         // IN: bytes sent; OUT: bytes accepted
    std::uint32_t delayMs = 0;

    bool Ack() const { return response == platform::usb::Response::Ack; }
};

class DeviceHost : public platform::usb::BusPort {
public:
    explicit DeviceHost(QuintaraDevice& device, bool attach = true);
    ~DeviceHost() override;

    // BusPort.
    void InterruptInReady(std::uint8_t) override { ++interruptReady_; }
    void ReEnumerate(std::uint32_t delayMs) override;
    void Vanish() override;
    std::uint32_t CurrentFrame() const override { return frame_; }
    std::uint32_t CurrentMicroframe() const override { return 0; }

    void Attach();
    void Detach(); // an unplug
    bool IsAttached() const { return attached_; }
    // Moves bus time on; a re-enumerating device is attached again once its delay is over.
    void Advance(std::uint32_t ms);
    // Lets a re-enumeration finish and configures the device again.
    void Reconnect();
    const std::vector<std::uint32_t>& ReEnumerations() const { return reEnumerations_; }
    unsigned Vanishes() const { return vanishes_; }

    Answer Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                   std::uint16_t index, std::uint16_t length,
                   std::span<const std::uint8_t> out = {});
    Answer VendorIn(std::uint8_t request, std::uint16_t length, std::uint16_t value = 0,
                    std::uint16_t index = 0);
    Answer VendorOut(std::uint8_t request, std::span<const std::uint8_t> data = {},
                     std::uint16_t value = 0, std::uint16_t index = 0);
    Answer RamWrite(std::uint16_t address, std::span<const std::uint8_t> data);
    Answer CpuHold(bool hold);
    Answer GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length);
    Answer SetConfiguration(std::uint8_t value);
    Answer SetInterface(std::uint8_t interface, std::uint8_t alternate);

    // The stage byte of the boot status record (nullopt when it cannot be read).
    std::optional<std::uint8_t> Stage();
    // Holds the CPU, writes every data record of the HEX text (then the endpoint
    // configuration at 0x0003 when given) and releases the CPU; false when a request was
    // not acknowledged with all its bytes or a record is not a data or end record.
    bool DownloadHex(std::string_view hex, const EndpointConfig* endpoints = nullptr);
    // Start request, the bitstream in 8192-byte chunks with every byte's bit order reversed
    // and 16 bytes 0xFF after a short last chunk, end request; the end request's answer.
    Answer DownloadFpga(std::span<const std::uint8_t> bitstream, bool reverseBits = true);

private:
    QuintaraDevice& device_;
    bool attached_ = false;
    std::uint32_t frame_ = 1000;
    std::optional<std::uint32_t> attachAt_;
    std::vector<std::uint32_t> reEnumerations_;
    unsigned vanishes_ = 0;
    unsigned interruptReady_ = 0;
};

} // namespace peers::quintara::test
