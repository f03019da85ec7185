// A device model that hands every call to another one, for wrappers that change only part of
// what a device does on the bus (a tap that makes some packets fail, a plug that adds when the
// next device message is due): they override just those calls.
#pragma once

#include "platform/usb/device_model.h"

namespace platform::usb {

class ForwardingDeviceModel : public DeviceModel {
public:
    // `inner` must outlive this object; it may be a member of the derived class (it is not
    // used before the first call).
    explicit ForwardingDeviceModel(DeviceModel& inner) : inner_(inner) {}

    void Attached(BusPort& port) override { inner_.Attached(port); }
    void Detached() override { inner_.Detached(); }
    Speed GetSpeed() const override { return inner_.GetSpeed(); }
    ControlAnswer Control(const SetupPacket& setup, std::span<std::uint8_t> data) override {
        return inner_.Control(setup, data);
    }
    Response BulkOrInterruptOut(std::uint8_t endpointAddress,
                                std::span<const std::uint8_t> data) override {
        return inner_.BulkOrInterruptOut(endpointAddress, data);
    }
    InAnswer BulkOrInterruptIn(std::uint8_t endpointAddress,
                               std::span<std::uint8_t> buffer) override {
        return inner_.BulkOrInterruptIn(endpointAddress, buffer);
    }
    IsoAnswer IsoIn(std::uint8_t endpointAddress, std::uint32_t frame, std::uint32_t microframe,
                    std::span<std::uint8_t> packet) override {
        return inner_.IsoIn(endpointAddress, frame, microframe, packet);
    }
    IsoAnswer IsoOut(std::uint8_t endpointAddress, std::uint32_t frame, std::uint32_t microframe,
                     std::span<const std::uint8_t> packet) override {
        return inner_.IsoOut(endpointAddress, frame, microframe, packet);
    }
    void EndpointReset(std::uint8_t endpointAddress) override {
        inner_.EndpointReset(endpointAddress);
    }
    InSchedule NextIn(std::uint8_t endpointAddress) override {
        return inner_.NextIn(endpointAddress);
    }

private:
    DeviceModel& inner_;
};

} // namespace platform::usb
