// The emulated interface's data plane: what the device does once its application firmware
// and FPGA run. The device object of the control plane (descriptors, vendor requests, boot
// stages) owns one DataPlane and routes to it:
//   - interrupt OUT of interface 0     -> MessageOut
//   - interrupt IN of interface 0      -> MessageIn (polled by the host while a transfer is
//     pending; the plane calls BusPort::InterruptInReady when it queues a message)
//   - isochronous IN / OUT             -> AudioIn / AudioOut
//   - SET_INTERFACE of interface 1     -> SetAlternateSetting
//   - FPGA image loaded                -> SetFpgaId (register 7)
//   - attach, detach, re-enumeration   -> Attached, Detached, Reset
// All calls are thread-safe; the plane never holds its lock while it calls the BusPort.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "peers/quintara/audio_engine.h"
#include "peers/quintara/bus_time.h"
#include "peers/quintara/gpio.h"
#include "peers/quintara/i2c_bus.h"
#include "peers/quintara/message_engine.h"
#include "peers/quintara/register_file.h"
#include "peers/quintara/spi_bus.h"
#include "platform/usb/device_model.h"

namespace peers::quintara {

struct DataPlaneOptions {
    std::uint8_t messageInEndpoint = 0x81; // the address InterruptInReady names
    std::uint16_t fpgaId = 0;
    MessageEngineOptions messages;
    AudioOptions audio;
};

// The parts of the device, reached through DataPlane::Lock.
struct DataPlaneParts {
    explicit DataPlaneParts(const DataPlaneOptions& options);

    RegisterFile registers;
    SpiBus spi;
    I2cBus i2c;
    GpioBlock gpio;
    MessageEngine messages;
    AudioEngine audio;
    std::uint8_t alternateSetting = 0;
};

class DataPlane {
public:
    explicit DataPlane(const DataPlaneOptions& options = {});
    DataPlane(const DataPlane&) = delete;
    DataPlane& operator=(const DataPlane&) = delete;

    void Attached(platform::usb::BusPort& port);
    void Detached();
    // Power-on state: registers, queues, FIFOs and faults cleared, alternate setting 0. The
    // FPGA id, the I2C devices and the attached signal sources and captures stay.
    void Reset();

    void SetAlternateSetting(std::uint8_t alternateSetting);
    void SetFpgaId(std::uint16_t id);

    platform::usb::Response MessageOut(std::span<const std::uint8_t> transfer);
    platform::usb::InAnswer MessageIn(std::span<std::uint8_t> buffer);
    platform::usb::IsoAnswer AudioIn(std::uint32_t frame, std::uint32_t microframe,
                                     std::span<std::uint8_t> packet);
    platform::usb::IsoAnswer AudioOut(std::uint32_t frame, std::uint32_t microframe,
                                      std::span<const std::uint8_t> packet);

    // When the next device message will be ready (now, if one is), or nullopt.
    std::optional<BusMicroframe> NextMessageDue();
    // Brings what the device does on its own (outputs playing, MIDI on the wire, S/PDIF
    // through) up to the current bus time.
    void Sync();

    // Locked access to the parts (tests, scenarios, the control plane). When the access ends
    // the plane re-reads its registers and tells the host about queued messages.
    class Access {
    public:
        Access(Access&&) = delete;
        ~Access();
        DataPlaneParts* operator->() { return &plane_.parts_; }
        DataPlaneParts& operator*() { return plane_.parts_; }
        // The bus time now, for calls of the parts that take one.
        BusMicroframe Now() const { return now_; }

    private:
        friend class DataPlane;
        Access(DataPlane& plane);
        DataPlane& plane_;
        std::unique_lock<std::mutex> lock_;
        BusMicroframe now_;
    };
    Access Lock() { return Access(*this); }

private:
    BusMicroframe NowLocked();
    // How far the audio engine is brought outside the isochronous path: the start of the
    // current frame. The host hands over a frame's isochronous packets once the frame has
    // passed, so the DAC never plays a microframe whose OUT packet is still on its way.
    static BusMicroframe AudioSettledAt(BusMicroframe now) {
        return now - (now % kMicroframesPerFrame + kMicroframesPerFrame) % kMicroframesPerFrame;
    }
    BusMicroframe AtLocked(std::uint32_t frame, std::uint32_t microframe);
    // Re-derives the stream format; returns whether a device message is waiting.
    bool SettleLocked(BusMicroframe now);
    void Notify(bool ready);

    DataPlaneOptions options_;
    std::mutex mutex_;
    platform::usb::BusPort* port_ = nullptr;
    BusClock busClock_;
    BusMicroframe lastNow_ = 0;
    DataPlaneParts parts_;
};

} // namespace peers::quintara
