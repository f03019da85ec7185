// An emulated Quintara interface as the machine plugs it into the USB host: the device model
// the host calls, which is the emulated interface itself plus the one thing the bus needs to
// know from it that the interface does not say on the wire: when its next device message is
// due, so that the host asks for messages only when one can be there.
#pragma once

#include "peers/quintara/quintara_device.h"
#include "platform/usb/forwarding_device_model.h"

namespace machine {

class PluggedInterface final : public platform::usb::ForwardingDeviceModel {
public:
    explicit PluggedInterface(const peers::quintara::QuintaraConfig& config)
        : ForwardingDeviceModel(device_), device_(config) {}

    peers::quintara::QuintaraDevice& Device() { return device_; }
    const peers::quintara::QuintaraDevice& Device() const { return device_; }
    // The port it sits in (0: not plugged).
    unsigned Port() const { return port_; }
    void SetPort(unsigned port) { port_ = port; }

    // Everything else goes to the interface as it is.
    platform::usb::InSchedule NextIn(std::uint8_t endpoint) override;

private:
    peers::quintara::QuintaraDevice device_;
    unsigned port_ = 0;
};

} // namespace machine
