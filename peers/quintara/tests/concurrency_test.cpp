// The host controller calls the device from several threads (isochronous completions on one,
// the message pipe on another, the control plane on a third): the plane serialises them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "peers/quintara/data_plane.h"
#include "peers/quintara/quintara_device.h"

namespace peers::quintara::test {
namespace {

class AtomicPort : public platform::usb::BusPort {
public:
    void InterruptInReady(std::uint8_t) override { ready.fetch_add(1); }
    void ReEnumerate(std::uint32_t) override {}
    void Vanish() override {}
    std::uint32_t CurrentFrame() const override {
        return static_cast<std::uint32_t>(now.load() >> 3);
    }
    std::uint32_t CurrentMicroframe() const override {
        return static_cast<std::uint32_t>(now.load() & 7);
    }

    std::atomic<std::int64_t> now{8};
    std::atomic<unsigned> ready{0};
};

TEST(Concurrency, EndpointsCalledFromSeveralThreadsStayConsistent) {
    DataPlane plane;
    AtomicPort port;
    plane.Attached(port);
    {
        auto parts = plane.Lock();
        parts->registers.Write(reg::kClocks, reg::kClocks48kFamily);
        parts->registers.Write(reg::kPortEnables, 0x0101);
        parts->registers.Write(reg::kControl, reg::kControlStreaming);
    }
    plane.SetAlternateSetting(1);

    constexpr int kMicroframes = 4000;
    constexpr int kCommands = 300;
    std::atomic<bool> done{false};
    std::uint64_t blocks = 0;
    std::thread iso([&] {
        std::vector<std::uint8_t> packet(1024);
        for (int i = 0; i < kMicroframes; ++i) {
            const std::int64_t m = port.now.fetch_add(1) + 1;
            const std::uint8_t out[4] = {0xAA, 0xAA, 0, 0};
            plane.AudioOut(static_cast<std::uint32_t>(m >> 3), static_cast<std::uint32_t>(m & 7),
                           out);
            const auto a = plane.AudioIn(static_cast<std::uint32_t>(m >> 3),
                                         static_cast<std::uint32_t>(m & 7), packet);
            blocks += (a.length / 4 - 1) / 2;
        }
        done = true;
    });
    int answers = 0;
    std::thread messages([&] {
        std::vector<std::uint8_t> buffer(64);
        for (int i = 0; i < kCommands; ++i) {
            const std::uint8_t cmd[] = {1,
                                        5,
                                        kCmdRegister,
                                        static_cast<std::uint8_t>(i),
                                        20,
                                        0,
                                        static_cast<std::uint8_t>(i)};
            plane.MessageOut(cmd);
        }
        while (answers < kCommands) {
            const auto a = plane.MessageIn(buffer);
            if (a.ready && a.response == platform::usb::Response::Ack)
                ++answers;
            else if (done)
                port.now.fetch_add(1); // the bus goes on after the audio stopped
            else
                std::this_thread::yield();
        }
    });
    std::thread inspector([&] {
        while (!done) {
            auto parts = plane.Lock();
            EXPECT_LE(parts->audio.Stats().inDataBlocks, 6u * kMicroframes + 6);
        }
    });
    iso.join();
    messages.join();
    inspector.join();
    EXPECT_EQ(answers, kCommands);
    // The clock started a microframe before the first packet: one microframe more.
    EXPECT_EQ(blocks, 6u * (kMicroframes + 1));
    EXPECT_EQ(plane.Lock()->registers.Read(20), (kCommands - 1) & 0xFF);
    EXPECT_GT(port.ready.load(), 0u);
    plane.Detached();
}

// Control requests, fault switches and state snapshots from one thread while another streams
// through the device object: every answer is one the device can give at that moment.
TEST(Concurrency, TheDeviceAnswersControlRequestsWhileItStreams) {
    QuintaraConfig config;
    config.stage = boot_stage::kApplication;
    QuintaraDevice device(config);
    AtomicPort port;
    device.Attached(port);
    using platform::usb::Response;
    using platform::usb::SetupPacket;
    ASSERT_EQ(device.Control(SetupPacket{0x00, 9, 1, 0, 0}, {}).response, Response::Ack);
    ASSERT_EQ(device.Control(SetupPacket{0x01, 11, 1, 1, 0}, {}).response, Response::Ack);

    constexpr int kMicroframes = 4000;
    constexpr int kRounds = 14; // every alternate setting with and without the fault
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    int acked = 0, silent = 0, refused = 0, microframes = 0;
    std::thread iso([&] {
        std::vector<std::uint8_t> packet(1024);
        // Runs on until at least one packet met a streaming alternate setting and the other
        // thread has gone through its rounds: under load either thread may be held off for
        // the whole of the first kMicroframes.
        for (; microframes < kMicroframes || acked == 0 || rounds.load() < kRounds; ++microframes) {
            const std::int64_t m = port.now.fetch_add(1) + 1;
            const auto frame = static_cast<std::uint32_t>(m >> 3);
            const auto micro = static_cast<std::uint32_t>(m & 7);
            const std::uint8_t out[4] = {0xAA, 0xAA, 0, 0};
            const auto o = device.IsoOut(kAudioOutEndpoint, frame, micro, out).response;
            const auto in = device.IsoIn(kAudioInEndpoint, frame, micro, packet).response;
            for (const Response r : {o, in}) {
                if (r == Response::Ack)
                    ++acked;
                else if (r == Response::NoResponse)
                    ++silent;
                else
                    ++refused;
            }
        }
        done = true;
    });
    std::uint8_t alternate = 1;
    while (!done) {
        const int round = rounds.load();
        alternate = static_cast<std::uint8_t>(round % 7);
        EXPECT_EQ(device.Control(SetupPacket{0x01, 11, alternate, 1, 0}, {}).response,
                  Response::Ack);
        if (round % 2 == 0)
            device.SetDescriptorFault(DescriptorFaultKind::TotalLength, 4097);
        else
            device.ClearDescriptorFault(DescriptorFaultKind::TotalLength);
        std::vector<std::uint8_t> header(9);
        EXPECT_EQ(device.Control(SetupPacket{0x80, 6, 0x0200, 0, 9}, header).length, 9u);
        const int total = header[2] | header[3] << 8;
        EXPECT_EQ(total, round % 2 == 0 ? 4097 : 179);
        EXPECT_EQ(device.State().alternateSetting, alternate);
        ++rounds;
    }
    iso.join();
    EXPECT_EQ(refused, 0); // only acknowledgements, and silence while at alternate setting 0
    EXPECT_EQ(acked + silent, 2 * microframes);
    EXPECT_GT(acked, 0);
    EXPECT_GE(rounds.load(), kRounds);
    EXPECT_EQ(device.Plane().Lock()->alternateSetting, alternate);
    device.Detached();
}

} // namespace
} // namespace peers::quintara::test
