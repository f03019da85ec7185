// A USB device model for the USB I/O tests: a device descriptor and a configuration whose
// bytes a test may replace at any time, standard requests acknowledged, and a log of the
// requests the host passed on.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/usb/device_model.h"

namespace driver_test {

class RawDescriptorDevice : public platform::usb::DeviceModel {
public:
    RawDescriptorDevice();

    // Interface 0 (interrupt IN 0x81 and OUT 0x01) and interface 1 with alternate settings 0
    // and 1 (isochronous IN 0x86).
    static std::vector<std::uint8_t> GoodConfiguration();
    void SetConfiguration(std::vector<std::uint8_t> bytes);
    // bRequest of every request, in order.
    std::vector<std::uint8_t> Requests();

    void Attached(platform::usb::BusPort& port) override {}
    void Detached() override {}
    platform::usb::Speed GetSpeed() const override { return platform::usb::Speed::High; }
    platform::usb::ControlAnswer Control(const platform::usb::SetupPacket& setup,
                                         std::span<std::uint8_t> data) override;
    platform::usb::Response BulkOrInterruptOut(std::uint8_t,
                                               std::span<const std::uint8_t>) override {
        return platform::usb::Response::Ack;
    }
    platform::usb::InAnswer BulkOrInterruptIn(std::uint8_t, std::span<std::uint8_t>) override {
        return {};
    }
    platform::usb::IsoAnswer IsoIn(std::uint8_t, std::uint32_t, std::uint32_t,
                                   std::span<std::uint8_t>) override {
        return {};
    }
    platform::usb::IsoAnswer IsoOut(std::uint8_t, std::uint32_t, std::uint32_t,
                                    std::span<const std::uint8_t>) override {
        return {};
    }
    platform::usb::InSchedule NextIn(std::uint8_t) override {
        return {platform::usb::InSchedule::Kind::Nothing, {}};
    }

private:
    std::mutex mutex_;
    std::vector<std::uint8_t> configuration_;
    std::vector<std::uint8_t> requests_;
};

} // namespace driver_test
