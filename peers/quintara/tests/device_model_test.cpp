// The data plane behind the device object: with the application firmware running and the
// device configured, endpoint traffic is routed by address and SET_INTERFACE picks the
// alternate setting. The host side here speaks only the DeviceModel contract.
#include <gtest/gtest.h>

#include <vector>

#include "peers/quintara/quintara_device.h"

namespace peers::quintara::test {
namespace {

using platform::usb::Response;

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
    QuintaraConfig config;
    config.stage = boot_stage::kApplication;
    QuintaraDevice device(config);
    platform::usb::DeviceModel& model = device;
    model.Attached(bus);
    const platform::usb::SetupPacket setConfiguration{0x00, 9, 1, 0, 0};
    ASSERT_EQ(model.Control(setConfiguration, {}).response, Response::Ack);

    // Registers for 48 kHz with one input and one output port, then alternate setting 1.
    const std::uint8_t writes[][3] = {{1, 0x01, 0x00}, {2, 0x01, 0x01}, {0, 0x00, 0x01}};
    std::uint8_t seq = 0;
    for (const auto& w : writes) {
        const std::vector<std::uint8_t> cmd{1, 5, kCmdRegister, seq++, w[0], w[1], w[2]};
        EXPECT_EQ(model.BulkOrInterruptOut(kMessageOutEndpoint, cmd), Response::Ack);
    }
    ASSERT_FALSE(bus.readyEndpoints.empty());
    EXPECT_EQ(bus.readyEndpoints.back(), kMessageInEndpoint);
    platform::usb::SetupPacket setInterface{0x01, 11, 1, 1, 0};
    EXPECT_EQ(model.Control(setInterface, {}).response, Response::Ack);

    bus.now += 8;
    std::vector<std::uint8_t> buffer(64);
    for (std::uint8_t i = 0; i < 3; ++i) {
        const auto answer = model.BulkOrInterruptIn(kMessageInEndpoint, buffer);
        ASSERT_TRUE(answer.ready);
        EXPECT_EQ(answer.length, 7u);
        EXPECT_EQ(buffer[3], i);
    }
    EXPECT_FALSE(model.BulkOrInterruptIn(kMessageInEndpoint, buffer).ready);

    std::vector<std::uint8_t> packet(1024);
    std::size_t blocks = 0;
    for (int i = 0; i < 8; ++i, ++bus.now) {
        const std::uint8_t out[4] = {0xAA, 0xAA, 0, 0};
        EXPECT_EQ(model.IsoOut(kAudioOutEndpoint, bus.CurrentFrame(), bus.CurrentMicroframe(), out)
                      .response,
                  Response::Ack);
        const auto in =
            model.IsoIn(kAudioInEndpoint, bus.CurrentFrame(), bus.CurrentMicroframe(), packet);
        ASSERT_EQ(in.response, Response::Ack);
        blocks += (in.length / 4 - 1) / 2;
    }
    EXPECT_GE(blocks, 48u);
    model.Detached();
}

} // namespace
} // namespace peers::quintara::test
