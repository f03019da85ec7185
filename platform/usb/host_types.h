// The host controller's records: ports, the device on a port (one per enumeration), its
// configuration's interfaces and pipes, and the host's use of a pending IRP. All of them are
// guarded by the host's lock (HostController::Lock) except the atomic port flags that the
// device sets through its BusPort.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/irp.h"
#include "platform/kernel/list.h"
#include "platform/usb/device_model.h"
#include "platform/usb/usb.h"

namespace platform::usb {

class HostController;
struct BusDevice;

inline constexpr LONGLONG kNever = std::numeric_limits<LONGLONG>::max();

// One open endpoint of a configured device.
struct Pipe {
    BusDevice* device = nullptr;
    USBD_PIPE_HANDLE handle = nullptr;
    std::uint8_t interfaceNumber = 0;
    std::uint8_t address = 0; // bEndpointAddress
    USBD_PIPE_TYPE type = UsbdPipeTypeBulk;
    std::uint16_t maxPacket = 0; // wMaxPacketSize as reported
    std::uint8_t interval = 0;
    std::uint32_t capacity = 0; // bytes per (micro)frame
    bool halted = false;
    LIST_ENTRY queue{}; // waiting transfers (IRPs), oldest first
    // Isochronous: the frame index after the last queued transfer's packets.
    std::int64_t endFrame = std::numeric_limits<std::int64_t>::min();
    // Bulk and interrupt: when the head transfer is served next.
    LONGLONG due = kNever;

    bool In() const { return (address & USB_ENDPOINT_DIRECTION_MASK) != 0; }
};

struct Interface {
    std::uint8_t number = 0;
    std::uint8_t alternate = 0;
    USBD_INTERFACE_HANDLE handle = nullptr;
    std::vector<std::unique_ptr<Pipe>> pipes;
};

// What the hub learned about the device when it enumerated it.
struct DeviceIdentity {
    bool descriptorFailed = false; // the device descriptor could not be read
    USB_DEVICE_DESCRIPTOR device{};
    std::uint8_t interfaces = 0; // bNumInterfaces of configuration 0
    std::uint8_t firstClass = 0, firstSubClass = 0, firstProtocol = 0; // interface 0
    std::u16string serial;  // empty: none (or not usable as an instance id)
    std::u16string product; // the product string, or empty
};

enum class ControlStage { Waiting, Answered, Unanswered };

// A device on a port, from its attach to its detach; the record outlives both (the bus
// interface's context and the physical device object point at it) until the host goes.
struct BusDevice {
    HostController* host = nullptr;
    class Port* port = nullptr;
    DeviceModel* model = nullptr;
    bool highSpeed = true;
    // Set under the host's lock; read without it where only a count depends on it.
    std::atomic<bool> gone{false};
    // Gone, and left out of the bus relations since: the PnP manager knows it is missing.
    bool reportedGone = false;
    unsigned enumeration = 0; // of the port, from 1
    PDEVICE_OBJECT pdo = nullptr;
    DeviceIdentity identity;

    // The selected configuration (handle null: not configured).
    USBD_CONFIGURATION_HANDLE configurationHandle = nullptr;
    std::vector<std::uint8_t> configuration; // the descriptor it was selected with
    std::vector<Interface> interfaces;

    // Endpoint 0: requests in order, one at a time.
    LIST_ENTRY control{};
    PIRP controlActive = nullptr; // the head once the device was asked
    ControlStage controlStage = ControlStage::Waiting;
    LONGLONG controlDue = kNever;
    USBD_STATUS controlStatus = USBD_STATUS_SUCCESS; // an answer that arrives late
    ULONG controlLength = 0;

    std::atomic<LONG> interfaceReferences{0};
    // Requests (URBs) a driver submitted after the device had left the bus.
    std::atomic<unsigned> requestsAfterGone{0};
};

// A port of the root hub, and the bus as the device on it sees it.
class Port final : public BusPort {
public:
    Port(HostController& host, unsigned number) : host_(host), number_(number) {}

    void InterruptInReady(std::uint8_t endpointAddress) override;
    void ReEnumerate(std::uint32_t delayMs) override;
    void Vanish() override;
    std::uint32_t CurrentFrame() const override;
    std::uint32_t CurrentMicroframe() const override;

    unsigned Number() const { return number_; }

    enum Leave : int { kStay = 0, kReEnumerate = 1, kVanish = 2 };

    // Guarded by the host's lock.
    DeviceModel* model = nullptr; // plugged in
    BusDevice* device = nullptr;  // attached and enumerated (null while off the bus)
    LONGLONG attachAt = kNever;   // when the plugged model comes onto the bus
    unsigned enumerations = 0;

    // Set by the device at any time (from inside a host call too).
    std::atomic<std::uint32_t> inReady{0}; // bit n: IN endpoint n has a message
    std::atomic<int> leave{kStay};
    std::atomic<std::uint32_t> leaveDelayMs{0};
    std::atomic<bool> onBus{false};

private:
    HostController& host_;
    const unsigned number_;
};

// The host's use of a pending IRP: its DriverContext, which belongs to the bus driver while
// the request is at its physical device object.
struct TransferSlot {
    void* owner;          // Pipe* or, for endpoint 0, BusDevice*
    std::uint8_t* buffer; // system address of the transfer buffer
    PURB urb;
    std::uint32_t next;  // isochronous: the next packet to serve
    std::uint16_t flags; // kSlotQueued, kSlotControl
    std::uint16_t unused;
};
static_assert(sizeof(TransferSlot) <= sizeof(IRP{}.Tail.Overlay.DriverContext));

inline constexpr std::uint16_t kSlotQueued = 1;
inline constexpr std::uint16_t kSlotControl = 2; // owner is the device (endpoint 0)

inline TransferSlot& SlotOf(PIRP irp) {
    return *reinterpret_cast<TransferSlot*>(irp->Tail.Overlay.DriverContext);
}
inline PIRP IrpOfEntry(PLIST_ENTRY entry) {
    return CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
}

// Maps a URB's outcome to the IRP's status, as the USB stack does.
NTSTATUS NtStatusOf(USBD_STATUS status);

} // namespace platform::usb
