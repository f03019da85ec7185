// A device model for the host controller's tests: standard descriptors (interface 0 with an
// interrupt OUT 0x01 and IN 0x81 and a bulk OUT 0x02; interface 1 with alternate settings 1
// and 2 carrying isochronous OUT 0x03 and IN 0x83), standard requests, vendor requests
// answered by a hook, device messages queued with the bus time they become ready, and a log
// of what the host asked for. Isochronous IN packets carry the frame and microframe they
// were asked for in their first eight bytes.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/usb/device_model.h"

namespace usbtest {

struct IsoRecord {
    std::uint8_t endpoint;
    std::uint32_t frame;
    std::uint32_t microframe;
    std::size_t length;
};

class ScriptedDevice : public platform::usb::DeviceModel {
public:
    struct Options {
        platform::usb::Speed speed = platform::usb::Speed::High;
        std::uint16_t vendorId = 0x1234;
        std::uint16_t productId = 0x5678;
        std::uint16_t bcdDevice = 0x0102;
        std::u16string serial = u"SER123";
        std::u16string product = u"Scripted device";
        std::uint16_t isoInSize = 200;  // wMaxPacketSize of 0x83 (alternate 1; alternate 2: 2x)
        std::uint16_t isoOutSize = 100; // of 0x03
        std::size_t isoInAnswer = 64;   // bytes each IN packet carries
    };
    explicit ScriptedDevice(Options options);
    ScriptedDevice() : ScriptedDevice(Options{}) {}

    // DeviceModel.
    void Attached(platform::usb::BusPort& port) override;
    void Detached() override;
    platform::usb::Speed GetSpeed() const override { return options_.speed; }
    platform::usb::ControlAnswer Control(const platform::usb::SetupPacket& setup,
                                         std::span<std::uint8_t> data) override;
    platform::usb::Response BulkOrInterruptOut(std::uint8_t endpoint,
                                               std::span<const std::uint8_t> data) override;
    platform::usb::InAnswer BulkOrInterruptIn(std::uint8_t endpoint,
                                              std::span<std::uint8_t> buffer) override;
    platform::usb::IsoAnswer IsoIn(std::uint8_t endpoint, std::uint32_t frame,
                                   std::uint32_t microframe,
                                   std::span<std::uint8_t> packet) override;
    platform::usb::IsoAnswer IsoOut(std::uint8_t endpoint, std::uint32_t frame,
                                    std::uint32_t microframe,
                                    std::span<const std::uint8_t> packet) override;
    void EndpointReset(std::uint8_t endpoint) override;
    platform::usb::InSchedule NextIn(std::uint8_t endpoint) override;

    // Scripting. A vendor hook answers every vendor request (default: IN data 0xA5...,
    // everything accepted).
    using VendorHook = std::function<platform::usb::ControlAnswer(const platform::usb::SetupPacket&,
                                                                  std::span<std::uint8_t>)>;
    void SetVendorHook(VendorHook hook);
    // A device message for 0x81, ready at bus time `at` (none: at once).
    void QueueMessage(std::vector<std::uint8_t> message,
                      std::optional<platform::usb::BusTime> at = std::nullopt);
    // The schedule NextIn reports (default: from the queued messages).
    void ForceSchedule(std::optional<platform::usb::InSchedule> schedule);
    void SetOutResponse(platform::usb::Response response);
    void SetIsoInResponse(platform::usb::Response response);
    // The device vanishes at its `n`th isochronous packet (either direction), unanswered.
    void VanishAtIsoPacket(unsigned n);
    // Corrupts the configuration descriptor's wTotalLength (0: as built).
    platform::usb::BusPort* Port();

    // What the host did.
    std::vector<platform::usb::SetupPacket> Setups();
    std::vector<std::vector<std::uint8_t>> OutTransfers(std::uint8_t endpoint);
    std::vector<IsoRecord> Iso(std::uint8_t endpoint);
    std::vector<std::uint8_t> Resets();
    unsigned InPolls();
    unsigned Attaches();
    std::uint8_t Configuration();
    std::uint8_t Alternate();

private:
    std::vector<std::uint8_t> ConfigurationDescriptor() const;
    bool VanishingLocked();
    std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index) const;

    const Options options_;
    std::mutex mutex_;
    platform::usb::BusPort* port_ = nullptr;
    VendorHook vendor_;
    struct Message {
        std::vector<std::uint8_t> bytes;
        std::optional<platform::usb::BusTime> at;
    };
    std::deque<Message> messages_;
    std::optional<platform::usb::InSchedule> schedule_;
    platform::usb::Response outResponse_ = platform::usb::Response::Ack;
    platform::usb::Response isoInResponse_ = platform::usb::Response::Ack;
    std::vector<platform::usb::SetupPacket> setups_;
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> outs_;
    std::vector<IsoRecord> iso_;
    std::vector<std::uint8_t> resets_;
    unsigned vanishAtIso_ = 0;
    unsigned inPolls_ = 0;
    unsigned attaches_ = 0;
    std::uint8_t configuration_ = 0;
    std::uint8_t alternate_ = 0;
};

} // namespace usbtest
