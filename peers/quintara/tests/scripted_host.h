// A scripted host for the emulated interface's data plane: it plays the USB host controller
// (bus time, the port the device calls back) and a minimal driver that sends commands,
// polls the message pipe and runs isochronous packets, so tests can check the device's
// answers on the wire.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "peers/quintara/data_plane.h"

namespace peers::quintara::test {

struct ReceivedMessage {
    BusMicroframe time;
    DeviceMessage message;
};

// One IN packet as the host saw it.
struct InPacket {
    BusMicroframe time = 0;
    platform::usb::IsoAnswer answer;
    std::vector<std::uint8_t> bytes;

    std::uint32_t Quadlet(std::size_t i) const;
    std::uint32_t Header() const { return Quadlet(0); }
    std::uint8_t Counter() const { return static_cast<std::uint8_t>(Header() >> 16); }
    std::uint32_t Status() const { return Header() & 0xFF000000u; }
    std::uint32_t Blocks(std::uint32_t blockQuadlets) const;
};

// Registers for a stream: which ports are on and how.
struct StreamSetup {
    std::uint8_t alternateSetting = 1;
    bool family48k = false;
    std::uint8_t inputs = 0x03;  // I2S/DSD input ports
    std::uint8_t outputs = 0x03; // I2S/DSD output ports
    std::uint8_t dsd = 0;
    bool spdifIn = false;
    bool spdifOut = false;
    bool compact = false;
    bool through = false;
    bool dataOn = true;
};

class ScriptedHost : public platform::usb::BusPort {
public:
    // The bus starts just before the 32-bit frame number wraps, so every test crosses it.
    explicit ScriptedHost(const DataPlaneOptions& options = {},
                          std::uint32_t startFrame = 0xFFFFFFF0u);
    ~ScriptedHost() override;

    DataPlane& Plane() { return plane_; }

    // BusPort.
    void InterruptInReady(std::uint8_t endpointAddress) override;
    void ReEnumerate(std::uint32_t) override {}
    void Vanish() override {}
    std::uint32_t CurrentFrame() const override { return static_cast<std::uint32_t>(now_ >> 3); }
    std::uint32_t CurrentMicroframe() const override {
        return static_cast<std::uint32_t>(now_ & 7);
    }

    BusMicroframe Now() const { return now_; }
    void Advance(BusMicroframe microframes) { now_ += microframes; }
    unsigned ReadyCalls() const { return readyCalls_; }

    // Command messages [1, n, code, seq, args]; the host numbers them from 0.
    std::uint8_t SendCommand(std::uint8_t code, std::initializer_list<std::uint8_t> args);
    std::uint8_t SendCommand(std::uint8_t code, std::span<const std::uint8_t> args);
    void SendRaw(std::span<const std::uint8_t> transfer) { plane_.MessageOut(transfer); }
    void SendRaw(std::initializer_list<std::uint8_t> transfer);
    std::uint8_t NextSequence() const { return sequence_; }

    // One IN transfer now.
    platform::usb::InAnswer PollRaw(std::vector<std::uint8_t>& bytes, std::size_t bufferSize = 64);
    std::optional<ReceivedMessage> Poll();
    // Polls once per microframe (advancing the bus) for up to `limit` microframes.
    std::optional<ReceivedMessage> Wait(BusMicroframe limit = 64);
    // Every message that arrives within `span` microframes.
    std::vector<ReceivedMessage> Collect(BusMicroframe span);

    // Register access through commands; returns the response (nullopt: none within limit).
    std::optional<ReceivedMessage> WriteRegister(std::uint8_t reg, std::uint16_t value);
    std::optional<std::uint16_t> ReadRegister(std::uint8_t reg);

    // Programs the registers of a stream (directly) and selects the alternate setting.
    void Setup(const StreamSetup& setup);

    // Runs microframes of isochronous traffic: one IN packet of `inBytes` each, and, when
    // `makeOut` gives one, an OUT packet.
    using OutMaker = std::function<std::vector<std::uint8_t>(BusMicroframe)>;
    using InWatcher = std::function<void(const InPacket&)>;
    std::vector<InPacket> Stream(BusMicroframe microframes, std::size_t inBytes = 1024,
                                 const OutMaker& makeOut = {}, const InWatcher& onIn = {});

private:
    DataPlane plane_;
    BusMicroframe now_;
    std::uint8_t sequence_ = 0;
    unsigned readyCalls_ = 0;
};

// An OUT packet: the header and the given quadlets (blocks x block size of them).
std::vector<std::uint8_t> OutPacketBytes(std::uint32_t blocks,
                                         std::span<const std::uint32_t> quadlets);

} // namespace peers::quintara::test
