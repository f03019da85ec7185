// Endpoint 0 of the emulated interface and its FPGA endpoint: the standard requests
// (descriptors, configuration, interfaces, endpoint halt, status) and the vendor requests,
// each answered as the code of the current boot stage answers it, with the control,
// descriptor, boot and vanish fault switches.
//
// Vendor requests (wValue, wIndex, data):
//   0x01 IN   boot status record (8 bytes)                           every stage
//   0x02 IN   1 byte: 0 when the application firmware is ready, else 1 stages 3, 4
//   0x03 IN   device info record (128 bytes)                         every stage
//   0x04 OUT  vendor command, no data (counted)                      stages 3, 4
//   0x08 OUT  start of an FPGA bitstream, no data                    stage 2
//   0x09 OUT  end of the bitstream; stalls when the FPGA refused it  stage 2
//   0x10 IN   scratch store read, index = first byte, 1-32 bytes     stages 3, 4
//   0x11 OUT  scratch store write, likewise                          stages 3, 4
//   0xA0 OUT  RAM write at wValue; 0xE600: 1 holds the CPU, 0 releases it   every stage
//   0xB0 OUT  wValue 0xE600, 1 byte: the CPU control bit             stages 3, 4
//   0xC0 OUT  wValue 0xE600, 1 byte 1: restart into the ROM          stage 5
// IN answers are cut to wLength; anything else (another stage, direction, value or length)
// stalls.
//
// Callers hold the device's lock; what the rest of the device must do once it is released
// comes back in Effects.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "peers/quintara/boot_controller.h"
#include "peers/quintara/descriptor_faults.h"
#include "peers/quintara/device_events.h"
#include "peers/quintara/quintara_config.h"
#include "peers/quintara/scratch_store.h"
#include "platform/usb/device_model.h"

namespace peers::quintara {

namespace vendor_request {
inline constexpr std::uint8_t kBootStatus = 0x01;
inline constexpr std::uint8_t kReady = 0x02;
inline constexpr std::uint8_t kDeviceInfo = 0x03;
inline constexpr std::uint8_t kCommand = 0x04;
inline constexpr std::uint8_t kFpgaStart = 0x08;
inline constexpr std::uint8_t kFpgaEnd = 0x09;
inline constexpr std::uint8_t kScratchRead = 0x10;
inline constexpr std::uint8_t kScratchWrite = 0x11;
inline constexpr std::uint8_t kRamWrite = 0xA0;
inline constexpr std::uint8_t kCpuControl = 0xB0;
inline constexpr std::uint8_t kParkedRestart = 0xC0;
} // namespace vendor_request

// A snapshot of the device for tests and the machine.
struct QuintaraState {
    bool attached = false;
    bool gone = false; // vanished and not attached since
    std::uint8_t stage = 0;
    FirmwareVersion version;
    std::uint8_t protocol = 0;
    bool cpuHeld = false;
    bool fpgaConfigured = false;
    std::uint16_t fpgaId = 0;
    std::uint8_t configuration = 0;
    std::uint8_t alternateSetting = 0; // of interface 1
    EndpointConfig endpointConfig{};
    std::uint32_t reEnumerations = 0;
    std::uint32_t vendorCommands = 0;
    std::vector<std::uint32_t> fpgaChunkSizes; // of the last bitstream download
    std::uint64_t fpgaBytesReceived = 0;
};

class ControlPlane {
public:
    explicit ControlPlane(const QuintaraConfig& config);
    ControlPlane(const ControlPlane&) = delete;
    ControlPlane& operator=(const ControlPlane&) = delete;

    struct Effects {
        bool resetDataPlane = false;                  // new code runs: power-on registers
        std::optional<std::uint16_t> fpgaId;          // what register 7 reports from now on
        std::optional<std::uint8_t> alternateSetting; // interface 1 changed
        std::optional<std::uint32_t> reEnumerateMs;   // leave the bus, come back after that
        bool vanish = false;                          // leave the bus for good
    };

    // The bus frame that what happens next happens in (for the event log).
    void SetFrame(std::uint32_t frame) { events_.SetFrame(frame); }
    void PowerOn(Effects& effects);
    platform::usb::ControlAnswer Control(const platform::usb::SetupPacket& setup,
                                         std::span<std::uint8_t> data, Effects& effects);
    // A bulk OUT transfer to the boot loader's FPGA endpoint.
    platform::usb::Response FpgaOut(std::uint8_t endpoint, std::span<const std::uint8_t> data,
                                    Effects& effects);
    void EndpointReset(std::uint8_t endpoint) { halted_.erase(endpoint); }
    // Counts an isochronous IN packet for the vanish trigger; true when the device vanishes.
    bool CountIsoIn(Effects& effects);
    // The device leaves the bus now.
    void Vanish(Effects& effects);

    // What endpoint traffic may reach.
    bool Gone() const { return gone_; }
    bool Configured() const { return configuration_ != 0; }
    FirmwareLayout Layout() const { return boot_.Layout(); }
    std::uint8_t AlternateSetting() const { return alternate_; }
    bool EndpointExists(std::uint8_t endpoint) const;
    bool Halted(std::uint8_t endpoint) const { return halted_.count(endpoint) != 0; }
    platform::usb::Speed Speed() const { return config_.speed; }

    // Fault switches.
    void AddControlFault(const ControlFault& fault) { controlFaults_.push_back(fault); }
    void ClearControlFaults() { controlFaults_.clear(); }
    DescriptorFaults& Descriptors() { return descriptorFaults_; }
    void SetBootFaults(const BootFaults& faults) { boot_.SetFaults(faults); }
    void SetVanishTrigger(const VanishTrigger& trigger);
    void SetReEnumerationDelay(std::uint32_t ms) { config_.reEnumerationDelayMs = ms; }
    void ClearFaults();

    QuintaraState Snapshot() const;
    std::vector<DeviceEvent> Events() const { return events_.All(); }
    const ScratchStore& Scratch() const { return scratch_; }
    const BootController& Boot() const { return boot_; }
    std::span<const std::uint8_t> Ram() const { return boot_.Memory().Ram(); }

private:
    platform::usb::ControlAnswer Standard(const platform::usb::SetupPacket& setup,
                                          std::span<std::uint8_t> data, Effects& effects);
    platform::usb::ControlAnswer Vendor(const platform::usb::SetupPacket& setup,
                                        std::span<std::uint8_t> data, Effects& effects);
    platform::usb::ControlAnswer BootOutcome(BootController::Outcome outcome, std::size_t length,
                                             Effects& effects);
    std::optional<std::vector<std::uint8_t>> Descriptor(std::uint8_t type,
                                                        std::uint8_t index) const;
    std::optional<ControlFault> TakeControlFault(RequestType type, std::uint8_t request);
    // Whether the armed trigger fires at this occurrence of `point` (with `value`).
    bool VanishNow(VanishPoint point, std::uint32_t value);
    void Restarted(Effects& effects);
    void Deconfigure();

    QuintaraConfig config_;
    DeviceEventLog events_;
    BootController boot_;
    ScratchStore scratch_;
    DescriptorFaults descriptorFaults_;
    std::vector<ControlFault> controlFaults_;
    VanishTrigger vanish_;
    std::uint32_t vanishCount_ = 0;
    bool gone_ = false;
    std::uint8_t configuration_ = 0;
    std::uint8_t alternate_ = 0;
    std::set<std::uint8_t> halted_;
    std::uint32_t reEnumerations_ = 0;
    std::uint32_t vendorCommands_ = 0;
};

} // namespace peers::quintara
