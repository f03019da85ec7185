// What an emulated interface is when it is plugged in, and the switches that make it
// misbehave on purpose.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "peers/quintara/data_plane.h"
#include "peers/quintara/firmware_image.h"
#include "peers/quintara/usb_descriptors.h"
#include "platform/usb/device_model.h"

namespace peers::quintara {

inline constexpr std::uint16_t kQuintaraVendorId = 0x3A51;
inline constexpr std::uint16_t kQuintaraProductId = 0x0510;
inline constexpr std::uint32_t kQuintaraBoardId = 0x00020510;
inline constexpr std::uint16_t kQuintaraFpgaId = 0x5123;
// The firmware release the interface ships with (boot loader and application).
inline constexpr FirmwareVersion kQuintaraFirmware{1, 35, 16};
inline constexpr std::uint8_t kQuintaraProtocol = 1;

// The boot stage the interface reports: which code runs.
namespace boot_stage {
inline constexpr std::uint8_t kRom = 1;              // the controller's ROM, nothing loaded
inline constexpr std::uint8_t kBootLoader = 2;       // second-stage boot loader in RAM
inline constexpr std::uint8_t kApplication = 3;      // application firmware
inline constexpr std::uint8_t kApplicationLater = 4; // application firmware of a later line
inline constexpr std::uint8_t kParked = 5;           // firmware waiting for a restart (0xC0)
} // namespace boot_stage

enum class RequestType : std::uint8_t { Standard = 0, Class = 1, Vendor = 2 };

enum class ControlFaultKind {
    NoAnswer, // the request is never answered (the host times it out)
    Short,    // IN: `value` bytes are sent; OUT: `value` bytes are reported accepted
    Stall,    // the request is refused
    Late,     // the answer comes `value` ms after the request
};

// A fault on one control request (bRequest of the given type): the first `skip` matching
// requests are answered as usual, then `times` answers are affected, 0 meaning until the
// fault is cleared.
struct ControlFault {
    RequestType type = RequestType::Vendor;
    std::uint8_t request = 0;
    ControlFaultKind kind = ControlFaultKind::NoAnswer;
    std::uint32_t value = 0;
    std::uint32_t times = 0;
    std::uint32_t skip = 0;
};

// Malformed descriptors. Each sets one field or cuts one answer, the rest stays as built.
enum class DescriptorFaultKind : unsigned {
    DeviceShort,        // the device descriptor answer is cut to `value` bytes
    ConfigurationShort, // every configuration answer is cut to `value` bytes
    TotalLength,        // wTotalLength reads `value`; the device still sends what it has
    InterfaceCount,     // bNumInterfaces reads `value`
    EndpointCount,      // bNumEndpoints of the first interface descriptor reads `value`
    EndpointLength,     // bLength of the first endpoint descriptor reads `value`
    NoLanguages,        // string descriptor 0 lists no language: {2, 3} ("no firmware")
    Count,
};

struct DescriptorFault {
    DescriptorFaultKind kind = DescriptorFaultKind::DeviceShort;
    std::uint32_t value = 0;
};

// Where a device vanishes from the bus (surprise removal) on its own.
enum class VanishPoint {
    Never,
    VendorRequest, // when vendor request `value` arrives for the `nth` time (unanswered)
    Descriptor,    // when GET_DESCRIPTOR for `value` (type << 8 | index) arrives for the `nth`
                   // time (unanswered)
    RamWrite,      // at the `nth` RAM write of request 0xA0 (unanswered)
    FpgaChunk,     // at the `nth` bitstream chunk (unanswered)
    Release,       // at a CPU release, instead of coming back with the new code
    SetInterface,  // when interface 1 is set to alternate setting `value` for the `nth` time
    IsoInPacket,   // at the `nth` isochronous IN packet
};

struct VanishTrigger {
    VanishPoint point = VanishPoint::Never;
    std::uint32_t value = 0;
    std::uint32_t nth = 1;
};

// Bits of BootFaults::refuseImages.
constexpr std::uint8_t RefuseBit(ImageKind kind) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(kind));
}

struct BootFaults {
    bool wrongMagic = false;          // the boot status record's magic is wrong
    bool applicationNotReady = false; // request 0x02 answers 1 (not ready)
    std::uint8_t refuseImages = 0;    // RefuseBit of each image kind the device refuses
    std::uint8_t reportedStage = 0;   // non-zero: the boot status record reports this stage
                                      // (the code that runs stays what it is)
};

struct QuintaraFaults {
    std::vector<ControlFault> control;
    std::vector<DescriptorFault> descriptors;
    BootFaults boot;
    VanishTrigger vanish;
};

// Signal sources and captures attached at construction (they stay across power-ons); more
// can be attached later through QuintaraDevice::Plane().
struct QuintaraSignals {
    struct Input {
        unsigned channel = 0; // 2 x port + side (0 left, 1 right)
        std::shared_ptr<ChannelSource> source;
    };
    struct DsdInput {
        unsigned port = 0;
        std::shared_ptr<DsdSource> source;
    };
    struct Output {
        unsigned port = 0;
        std::shared_ptr<PcmSink> sink;
    };
    struct DsdOutput {
        unsigned port = 0;
        std::shared_ptr<ByteSink> sink;
    };
    std::vector<Input> inputs;
    std::vector<DsdInput> dsdInputs;
    std::vector<Output> outputs;
    std::vector<DsdOutput> dsdOutputs;
    std::shared_ptr<SpdifTransmitter> spdifIn; // the S/PDIF input's source (null: no cable)
    std::shared_ptr<SpdifReceiver> spdifOut;   // what listens to the S/PDIF output
};

struct QuintaraConfig {
    platform::usb::Speed speed = platform::usb::Speed::High;
    // The stage at power-on. Stages above 1 start with that code already loaded (and, for
    // the application stages, the FPGA as `fpgaLoaded` says).
    std::uint8_t stage = boot_stage::kRom;

    std::uint16_t vendorId = kQuintaraVendorId;
    std::uint16_t productId = kQuintaraProductId;
    std::uint16_t bcdDevice = 0x0100;
    std::array<std::uint8_t, 8> serial = {0x51, 0xA0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01};
    std::uint32_t boardId = kQuintaraBoardId;
    // Device info record bytes 8-13.
    std::array<std::uint16_t, 3> identityWords = {kQuintaraVendorId, kQuintaraProductId, 0x0100};

    std::uint8_t protocol = kQuintaraProtocol;
    FirmwareVersion romVersion{1, 0, 0};
    FirmwareVersion bootLoaderVersion = kQuintaraFirmware;
    FirmwareVersion applicationVersion = kQuintaraFirmware;
    FirmwareVersion parkedVersion = kQuintaraFirmware;

    bool fpgaLoaded = true;
    std::uint16_t fpgaId = kQuintaraFpgaId;
    // The endpoint configuration of an application that runs at power-on.
    EndpointConfig endpointConfig{};

    // How long the device stays off the bus when it re-enumerates.
    std::uint32_t reEnumerationDelayMs = 50;

    DataPlaneOptions dataPlane;
    QuintaraSignals signals;
    QuintaraFaults faults;
};

} // namespace peers::quintara
