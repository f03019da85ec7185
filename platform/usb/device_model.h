// The contract between the USB host controller stand-in and the devices plugged into its
// bus. A device model answers what a real device answers on the wire: control requests on
// endpoint 0, bulk/interrupt transfers and isochronous packets, one (micro)frame at a time.
// It holds no host-side state (URBs, IRPs, handles); the host controller owns those.
//
// Threading: the host calls a model from its own threads (DPC or worker), never while it
// holds a lock of its own, so a model may call back into its BusPort from inside a call. A
// model guards its own state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform::usb {

enum class Speed { Full, High };

struct SetupPacket {
    std::uint8_t bmRequestType; // bit 7: device-to-host
    std::uint8_t bRequest;
    std::uint16_t wValue;
    std::uint16_t wIndex;
    std::uint16_t wLength;
};

// How a device answers a transfer or packet.
enum class Response {
    Ack,        // data moved
    Stall,      // the endpoint or request is refused (STALL handshake)
    NoResponse, // the device never answers; the host times the request out
    Error,      // a transmission error (CRC, bit stuffing, babble)
};

struct ControlAnswer {
    Response response = Response::Ack;
    std::size_t length = 0;    // IN: bytes written to the data buffer; OUT: bytes accepted
    std::uint32_t delayMs = 0; // the answer arrives this long after the request
};

struct InAnswer {
    bool ready = false; // false: nothing to send yet (the host keeps the transfer pending)
    Response response = Response::Ack;
    std::size_t length = 0; // bytes written to the buffer
};

struct IsoAnswer {
    Response response = Response::Ack;
    std::size_t length = 0; // IN: bytes written to the packet; OUT: bytes taken
};

// A point of bus time: the host's 32-bit frame number and the microframe (0..7) in it.
struct BusTime {
    std::uint32_t frame = 0;
    std::uint32_t microframe = 0;
};

// When a device will next have something for a bulk/interrupt IN endpoint.
struct InSchedule {
    enum class Kind {
        EveryFrame, // the device cannot say: the host asks every frame while a transfer waits
        At,         // at `at` (or as soon as the host polls after it)
        Nothing,    // nothing is expected; the device calls BusPort::InterruptInReady
    };
    Kind kind = Kind::EveryFrame;
    BusTime at{};
};

// The hub port a device sits on, as the device sees it. Valid between Attached and Detached.
class BusPort {
public:
    virtual ~BusPort() = default;
    // The device has a message for a bulk/interrupt IN endpoint: the host asks for it at the
    // next (micro)frame boundary when an IN transfer is pending, or when one is submitted.
    virtual void InterruptInReady(std::uint8_t endpointAddress) = 0;
    // The device drops off the bus and comes back after delayMs with its new descriptors
    // (re-enumeration: the same identity, so the system keeps its device key).
    virtual void ReEnumerate(std::uint32_t delayMs) = 0;
    // The device vanishes from the bus at once (surprise removal).
    virtual void Vanish() = 0;
    // Bus time: the host controller's 32-bit frame number (1 ms) and microframe (0..7).
    virtual std::uint32_t CurrentFrame() const = 0;
    virtual std::uint32_t CurrentMicroframe() const = 0;
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    virtual void Attached(BusPort& port) = 0;
    virtual void Detached() = 0;
    virtual Speed GetSpeed() const = 0;

    // Endpoint 0. `data` has wLength bytes: the device fills it for device-to-host requests
    // and reads it for host-to-device requests. Standard requests (GET_DESCRIPTOR,
    // SET_CONFIGURATION, SET_INTERFACE, CLEAR_FEATURE, ...) arrive here as well.
    virtual ControlAnswer Control(const SetupPacket& setup, std::span<std::uint8_t> data) = 0;

    // One bulk/interrupt OUT transfer; transfers on one endpoint arrive in order.
    virtual Response BulkOrInterruptOut(std::uint8_t endpointAddress,
                                        std::span<const std::uint8_t> data) = 0;
    // One bulk/interrupt IN transfer: at most one device message per transfer.
    virtual InAnswer BulkOrInterruptIn(std::uint8_t endpointAddress,
                                       std::span<std::uint8_t> buffer) = 0;

    // Isochronous packets, called as the bus passes the packet's (micro)frame; at full speed
    // the microframe is 0. Packets are sized by the host to the endpoint's wMaxPacketSize.
    virtual IsoAnswer IsoIn(std::uint8_t endpointAddress, std::uint32_t frame,
                            std::uint32_t microframe, std::span<std::uint8_t> packet) = 0;
    virtual IsoAnswer IsoOut(std::uint8_t endpointAddress, std::uint32_t frame,
                             std::uint32_t microframe, std::span<const std::uint8_t> packet) = 0;

    // The host aborted the transfers of an endpoint or reset the pipe (CLEAR_FEATURE
    // ENDPOINT_HALT is also seen through Control).
    virtual void EndpointReset(std::uint8_t endpointAddress) {}

    // Asked when an IN transfer waits and the device had nothing for it, so that the host
    // polls only when something can be there (an idle bus then costs nothing).
    virtual InSchedule NextIn(std::uint8_t endpointAddress) { return {}; }
};

} // namespace platform::usb
