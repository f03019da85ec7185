#include "peers/quintara/device_events.h"

namespace peers::quintara {
namespace {

const char* KindText(DeviceEventKind kind) {
    switch (kind) {
    case DeviceEventKind::PoweredOn:
        return "powered on";
    case DeviceEventKind::CodeStarted:
        return "code started";
    case DeviceEventKind::ImageRefused:
        return "image refused";
    case DeviceEventKind::FpgaConfigured:
        return "FPGA configured";
    case DeviceEventKind::FpgaRefused:
        return "FPGA refused a bitstream";
    case DeviceEventKind::ReEnumerating:
        return "re-enumerating";
    case DeviceEventKind::Vanished:
        return "vanished from the bus";
    }
    return "?";
}

} // namespace

std::string Describe(const DeviceEvent& event) {
    std::string text = KindText(event.kind);
    text += ": stage " + std::to_string(event.stage) + ", " + std::to_string(event.version.major) +
            "." + std::to_string(event.version.minor) + "." + std::to_string(event.version.build);
    if (!event.detail.empty())
        text += " (" + event.detail + ")";
    return text;
}

void DeviceEventLog::SetFrame(std::uint32_t frame) {
    frame_ = frame;
    for (DeviceEvent& event : events_)
        if (!event.frame)
            event.frame = frame;
}

void DeviceEventLog::Add(DeviceEvent event) {
    event.frame = frame_;
    if (events_.size() == kLimit)
        events_.pop_front();
    events_.push_back(std::move(event));
}

} // namespace peers::quintara
