#include "driver/tests/raw_descriptor_device.h"

#include <algorithm>

namespace driver_test {
namespace {

constexpr std::uint8_t kDeviceDescriptor[18] = {18,   1,    0x00, 0x02, 0xFF, 0, 0, 64, 0x34,
                                                0x12, 0x78, 0x56, 0x00, 0x01, 0, 0, 0,  1};

} // namespace

RawDescriptorDevice::RawDescriptorDevice() : configuration_(GoodConfiguration()) {}

std::vector<std::uint8_t> RawDescriptorDevice::GoodConfiguration() {
    std::vector<std::uint8_t> c = {
        9, 2, 0,    0, 2,  1,    0, 0x80, 50, // configuration: 2 interfaces
        9, 4, 0,    0, 2,  0xFF, 0, 0,    0,  // interface 0
        7, 5, 0x81, 3, 64, 0,    1,           // interrupt IN
        7, 5, 0x01, 3, 64, 0,    1,           // interrupt OUT
        9, 4, 1,    0, 0,  0xFF, 0, 0,    0,  // interface 1, alternate 0
        9, 4, 1,    1, 1,  0xFF, 0, 0,    0,  // interface 1, alternate 1
        7, 5, 0x86, 1, 0,  2,    1,           // isochronous IN, 512 bytes
    };
    c[2] = static_cast<std::uint8_t>(c.size());
    return c;
}

void RawDescriptorDevice::SetConfiguration(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    configuration_ = std::move(bytes);
}

std::vector<std::uint8_t> RawDescriptorDevice::Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
}

platform::usb::ControlAnswer RawDescriptorDevice::Control(const platform::usb::SetupPacket& setup,
                                                          std::span<std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    requests_.push_back(setup.bRequest);
    platform::usb::ControlAnswer answer;
    if (setup.bRequest == 0x06 && (setup.bmRequestType & 0x80) != 0) {
        const std::uint8_t type = static_cast<std::uint8_t>(setup.wValue >> 8);
        std::span<const std::uint8_t> bytes;
        if (type == 1)
            bytes = kDeviceDescriptor;
        else if (type == 2)
            bytes = configuration_;
        else
            return {platform::usb::Response::Stall, 0, 0};
        answer.length = std::min(bytes.size(), data.size());
        std::copy_n(bytes.begin(), answer.length, data.begin());
    }
    return answer;
}

} // namespace driver_test
