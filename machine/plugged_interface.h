// An emulated Quintara interface as the machine plugs it into the USB host: the device model
// the host calls, which is the emulated interface itself plus the one thing the bus needs to
// know from it that the interface does not say on the wire: when its next device message is
// due, so that the host asks for messages only when one can be there.
#pragma once

#include "peers/quintara/quintara_device.h"
#include "platform/usb/device_model.h"

namespace machine {

class PluggedInterface final : public platform::usb::DeviceModel {
public:
    explicit PluggedInterface(const peers::quintara::QuintaraConfig& config) : device_(config) {}

    peers::quintara::QuintaraDevice& Device() { return device_; }
    const peers::quintara::QuintaraDevice& Device() const { return device_; }
    // The port it sits in (0: not plugged).
    unsigned Port() const { return port_; }
    void SetPort(unsigned port) { port_ = port; }

    // DeviceModel: everything goes to the interface.
    void Attached(platform::usb::BusPort& port) override { device_.Attached(port); }
    void Detached() override { device_.Detached(); }
    platform::usb::Speed GetSpeed() const override { return device_.GetSpeed(); }
    platform::usb::ControlAnswer Control(const platform::usb::SetupPacket& setup,
                                         std::span<std::uint8_t> data) override {
        return device_.Control(setup, data);
    }
    platform::usb::Response BulkOrInterruptOut(std::uint8_t endpoint,
                                               std::span<const std::uint8_t> data) override {
        return device_.BulkOrInterruptOut(endpoint, data);
    }
    platform::usb::InAnswer BulkOrInterruptIn(std::uint8_t endpoint,
                                              std::span<std::uint8_t> buffer) override {
        return device_.BulkOrInterruptIn(endpoint, buffer);
    }
    platform::usb::IsoAnswer IsoIn(std::uint8_t endpoint, std::uint32_t frame,
                                   std::uint32_t microframe,
                                   std::span<std::uint8_t> packet) override {
        return device_.IsoIn(endpoint, frame, microframe, packet);
    }
    platform::usb::IsoAnswer IsoOut(std::uint8_t endpoint, std::uint32_t frame,
                                    std::uint32_t microframe,
                                    std::span<const std::uint8_t> packet) override {
        return device_.IsoOut(endpoint, frame, microframe, packet);
    }
    void EndpointReset(std::uint8_t endpoint) override { device_.EndpointReset(endpoint); }
    platform::usb::InSchedule NextIn(std::uint8_t endpoint) override;

private:
    peers::quintara::QuintaraDevice device_;
    unsigned port_ = 0;
};

} // namespace machine
