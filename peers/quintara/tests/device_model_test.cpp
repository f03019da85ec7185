// The plane composed into a USB device model the way the control plane's device object
// composes it: endpoint traffic is routed by address, SET_INTERFACE picks the alternate
// setting. The host side here speaks only the DeviceModel contract.
#include <gtest/gtest.h>

#include <vector>

#include "peers/quintara/data_plane.h"

namespace peers::quintara::test {
namespace {

using platform::usb::Response;

constexpr std::uint8_t kMessageOut = 0x01;
constexpr std::uint8_t kMessageIn = 0x81;
constexpr std::uint8_t kAudioOut = 0x02;
constexpr std::uint8_t kAudioIn = 0x86;

class DataPlaneDevice : public platform::usb::DeviceModel {
public:
    DataPlaneDevice() : plane_(Options()) {}

    void Attached(platform::usb::BusPort& port) override { plane_.Attached(port); }
    void Detached() override { plane_.Detached(); }
    platform::usb::Speed GetSpeed() const override { return platform::usb::Speed::High; }

    platform::usb::ControlAnswer Control(const platform::usb::SetupPacket& setup,
                                         std::span<std::uint8_t>) override {
        constexpr std::uint8_t kSetInterface = 11;
        if (setup.bmRequestType == 0x01 && setup.bRequest == kSetInterface && setup.wIndex == 1) {
            plane_.SetAlternateSetting(static_cast<std::uint8_t>(setup.wValue));
            return {};
        }
        return {Response::Stall};
    }
    Response BulkOrInterruptOut(std::uint8_t ep, std::span<const std::uint8_t> data) override {
        return ep == kMessageOut ? plane_.MessageOut(data) : Response::Stall;
    }
    platform::usb::InAnswer BulkOrInterruptIn(std::uint8_t ep,
                                              std::span<std::uint8_t> buffer) override {
        if (ep != kMessageIn)
            return {true, Response::Stall, 0};
        return plane_.MessageIn(buffer);
    }
    platform::usb::IsoAnswer IsoIn(std::uint8_t ep, std::uint32_t frame, std::uint32_t microframe,
                                   std::span<std::uint8_t> packet) override {
        return ep == kAudioIn ? plane_.AudioIn(frame, microframe, packet)
                              : platform::usb::IsoAnswer{Response::Stall, 0};
    }
    platform::usb::IsoAnswer IsoOut(std::uint8_t ep, std::uint32_t frame, std::uint32_t microframe,
                                    std::span<const std::uint8_t> packet) override {
        return ep == kAudioOut ? plane_.AudioOut(frame, microframe, packet)
                               : platform::usb::IsoAnswer{Response::Stall, 0};
    }

private:
    static DataPlaneOptions Options() {
        DataPlaneOptions o;
        o.messageInEndpoint = kMessageIn;
        return o;
    }
    DataPlane plane_;
};

class Bus : public platform::usb::BusPort {
public:
    void InterruptInReady(std::uint8_t ep) override { readyEndpoints.push_back(ep); }
    void ReEnumerate(std::uint32_t) override {}
    void Vanish() override {}
    std::uint32_t CurrentFrame() const override { return static_cast<std::uint32_t>(now / 8); }
    std::uint32_t CurrentMicroframe() const override { return static_cast<std::uint32_t>(now % 8); }

    std::uint64_t now = 800;
    std::vector<std::uint8_t> readyEndpoints;
};

TEST(DeviceModel, ThePlaneAnswersEveryEndpointThroughTheContract) {
    Bus bus;
    DataPlaneDevice device;
    platform::usb::DeviceModel& model = device;
    model.Attached(bus);

    // Registers for 48 kHz with one input and one output port, then alternate setting 1.
    const std::uint8_t writes[][3] = {{1, 0x01, 0x00}, {2, 0x01, 0x01}, {0, 0x00, 0x01}};
    std::uint8_t seq = 0;
    for (const auto& w : writes) {
        const std::vector<std::uint8_t> cmd{1, 5, kCmdRegister, seq++, w[0], w[1], w[2]};
        EXPECT_EQ(model.BulkOrInterruptOut(kMessageOut, cmd), Response::Ack);
    }
    ASSERT_FALSE(bus.readyEndpoints.empty());
    EXPECT_EQ(bus.readyEndpoints.back(), kMessageIn);
    platform::usb::SetupPacket setInterface{0x01, 11, 1, 1, 0};
    EXPECT_EQ(model.Control(setInterface, {}).response, Response::Ack);

    bus.now += 8;
    std::vector<std::uint8_t> buffer(64);
    for (std::uint8_t i = 0; i < 3; ++i) {
        const auto answer = model.BulkOrInterruptIn(kMessageIn, buffer);
        ASSERT_TRUE(answer.ready);
        EXPECT_EQ(answer.length, 7u);
        EXPECT_EQ(buffer[3], i);
    }
    EXPECT_FALSE(model.BulkOrInterruptIn(kMessageIn, buffer).ready);

    std::vector<std::uint8_t> packet(1024);
    std::size_t blocks = 0;
    for (int i = 0; i < 8; ++i, ++bus.now) {
        const std::uint8_t out[4] = {0xAA, 0xAA, 0, 0};
        EXPECT_EQ(
            model.IsoOut(kAudioOut, bus.CurrentFrame(), bus.CurrentMicroframe(), out).response,
            Response::Ack);
        const auto in = model.IsoIn(kAudioIn, bus.CurrentFrame(), bus.CurrentMicroframe(), packet);
        ASSERT_EQ(in.response, Response::Ack);
        blocks += (in.length / 4 - 1) / 2;
    }
    EXPECT_GE(blocks, 48u);
    model.Detached();
}

} // namespace
} // namespace peers::quintara::test
