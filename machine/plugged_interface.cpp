#include "machine/plugged_interface.h"

#include "peers/quintara/usb_descriptors.h"

namespace machine {

platform::usb::InSchedule PluggedInterface::NextIn(std::uint8_t endpoint) {
    using platform::usb::InSchedule;
    if (endpoint != peers::quintara::kMessageInEndpoint)
        return {InSchedule::Kind::EveryFrame, {}};
    const auto due = device_.Plane().NextMessageDue();
    if (!due)
        return {InSchedule::Kind::Nothing, {}};
    // The interface counts microframes from the frame numbers the bus gave it; the low bits
    // are the bus's own frame number and microframe.
    return {InSchedule::Kind::At,
            {static_cast<std::uint32_t>(*due / peers::quintara::kMicroframesPerFrame),
             static_cast<std::uint32_t>(*due % peers::quintara::kMicroframesPerFrame)}};
}

} // namespace machine
