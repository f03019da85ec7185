// What happened to an emulated interface, kept for tests and the machine's log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "peers/quintara/firmware_image.h"

namespace peers::quintara {

enum class DeviceEventKind {
    PoweredOn,
    CodeStarted,    // new code runs (after a download or a restart)
    ImageRefused,   // a downloaded image did not start
    FpgaConfigured, // the FPGA took a bitstream
    FpgaRefused,    // the FPGA refused a bitstream
    ReEnumerating,  // the device leaves the bus and comes back
    Vanished,       // the device left the bus for good
};

struct DeviceEvent {
    DeviceEventKind kind = DeviceEventKind::PoweredOn;
    std::uint8_t stage = 0; // the stage the device is at after the event
    FirmwareVersion version;
    std::string detail;
    // The bus frame it happened in; none for what happened before the device first met a bus
    // (its first power-on takes the frame of its first attach).
    std::optional<std::uint32_t> frame;
};

// One line of text, e.g. "code started: stage 2, 1.35.16 (boot loader)".
std::string Describe(const DeviceEvent& event);

// The most recent events (older ones are dropped beyond the limit).
class DeviceEventLog {
public:
    static constexpr std::size_t kLimit = 1024;
    // Stamps every event added from now on, and any not stamped yet, with the bus frame.
    void SetFrame(std::uint32_t frame);
    void Add(DeviceEvent event);
    std::vector<DeviceEvent> All() const { return {events_.begin(), events_.end()}; }

private:
    std::deque<DeviceEvent> events_;
    std::optional<std::uint32_t> frame_;
};

} // namespace peers::quintara
