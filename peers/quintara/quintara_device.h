// The emulated Quintara USB interface as a device on the USB host's bus: the control plane
// (descriptors, standard and vendor requests, boot stages, firmware and FPGA downloads)
// composed with the data plane (device messages on the interrupt pipes, isochronous audio).
// Endpoint traffic is routed by the code that runs, the configuration and interface 1's
// alternate setting:
//   - boot loader, configured: bulk OUT 0x02 takes the FPGA bitstream;
//   - application firmware, configured: interrupt OUT 0x01 and IN 0x81 carry the device
//     messages; at high speed with an alternate setting 1-6 selected, isochronous OUT 0x02
//     and IN 0x86 carry the audio;
//   - everything else stalls (isochronous packets go unanswered).
//
// Life on the bus: the first attach, and every attach after an unplug or a vanish, is a
// power-on (the configured stage; RAM, scratch store and registers cleared). When new code
// starts the device calls BusPort::ReEnumerate and keeps its state across the detach and
// attach that follow. Faults can be changed at any time; all calls are thread-safe, and the
// device never holds its lock while it calls the data plane or the bus port.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "peers/quintara/control_plane.h"
#include "peers/quintara/data_plane.h"
#include "peers/quintara/quintara_config.h"
#include "platform/usb/device_model.h"

namespace peers::quintara {

class QuintaraDevice final : public platform::usb::DeviceModel {
public:
    explicit QuintaraDevice(const QuintaraConfig& config = {});
    QuintaraDevice(const QuintaraDevice&) = delete;
    QuintaraDevice& operator=(const QuintaraDevice&) = delete;

    // DeviceModel.
    void Attached(platform::usb::BusPort& port) override;
    void Detached() override;
    platform::usb::Speed GetSpeed() const override { return speed_; }
    platform::usb::ControlAnswer Control(const platform::usb::SetupPacket& setup,
                                         std::span<std::uint8_t> data) override;
    platform::usb::Response BulkOrInterruptOut(std::uint8_t endpointAddress,
                                               std::span<const std::uint8_t> data) override;
    platform::usb::InAnswer BulkOrInterruptIn(std::uint8_t endpointAddress,
                                              std::span<std::uint8_t> buffer) override;
    platform::usb::IsoAnswer IsoIn(std::uint8_t endpointAddress, std::uint32_t frame,
                                   std::uint32_t microframe,
                                   std::span<std::uint8_t> packet) override;
    platform::usb::IsoAnswer IsoOut(std::uint8_t endpointAddress, std::uint32_t frame,
                                    std::uint32_t microframe,
                                    std::span<const std::uint8_t> packet) override;
    void EndpointReset(std::uint8_t endpointAddress) override;

    // The data plane: registers, codec, GPIO, I2C, MIDI, signal sources and captures.
    DataPlane& Plane() { return plane_; }

    QuintaraState State() const;
    std::vector<DeviceEvent> Events() const;
    // The identity the bus reports (hardware id "USB\VID_xxxx&PID_xxxx", serial text).
    std::uint16_t VendorId() const { return vendorId_; }
    std::uint16_t ProductId() const { return productId_; }
    std::u16string Serial() const { return serial_; }

    // Fault switches.
    void AddControlFault(const ControlFault& fault);
    void ClearControlFaults();
    void SetDescriptorFault(DescriptorFaultKind kind, std::uint32_t value);
    void ClearDescriptorFault(DescriptorFaultKind kind);
    void SetBootFaults(const BootFaults& faults);
    void SetVanishTrigger(const VanishTrigger& trigger);
    void SetReEnumerationDelay(std::uint32_t ms);
    void ClearFaults();
    // Leaves the bus at once (surprise removal); the next attach is a power-on.
    void Vanish();

private:
    enum class Route { None, Gone, Fpga, Messages, Audio };
    Route RouteOf(std::uint8_t endpoint, bool iso) const;
    // Tells the control plane the bus frame (for its events), under the lock.
    void StampLocked();
    // Carries out what the control plane asked for, outside the lock.
    void Apply(const ControlPlane::Effects& effects, platform::usb::BusPort* port);

    static QuintaraConfig Normalised(QuintaraConfig config);

    const platform::usb::Speed speed_;
    const std::uint16_t vendorId_;
    const std::uint16_t productId_;
    const std::u16string serial_;
    DataPlane plane_;
    mutable std::mutex mutex_;
    ControlPlane control_;
    platform::usb::BusPort* port_ = nullptr;
    bool reEnumerating_ = false; // between ReEnumerate and the next attach
    bool powerLost_ = false;     // detached without re-enumerating
    std::shared_ptr<SpdifTransmitter> pendingSpdifIn_;
};

} // namespace peers::quintara
