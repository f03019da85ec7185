// Bus time from the machine's clock: 1 ms frames of eight 125 us microframes, counted from
// scheduler time 0, with the 32-bit frame number the host reports starting at a chosen value
// (so tests can start just before it wraps).
#pragma once

#include <cstdint>

#include "platform/sched/scheduler.h"
#include "platform/usb/device_model.h"

namespace platform::usb {

inline constexpr LONGLONG kTicksPerFrame = sched::kTicksPerMillisecond;
inline constexpr LONGLONG kTicksPerMicroframe = kTicksPerFrame / 8;

class BusClock {
public:
    BusClock(sched::Scheduler& scheduler, std::uint32_t initialFrame)
        : scheduler_(scheduler), initialFrame_(initialFrame) {}

    LONGLONG Now() const { return scheduler_.Now(); }
    // Frames since scheduler time 0 (never wraps).
    static std::int64_t FrameIndex(LONGLONG ticks) { return ticks / kTicksPerFrame; }
    std::uint32_t Frame32(std::int64_t index) const {
        return initialFrame_ + static_cast<std::uint32_t>(index);
    }
    // The frame index of a 32-bit frame number, taken at the signed distance from `near`.
    std::int64_t IndexOf(std::uint32_t frame, std::int64_t near) const {
        return near + static_cast<std::int32_t>(frame - Frame32(near));
    }
    BusTime TimeAt(LONGLONG ticks) const {
        return {Frame32(FrameIndex(ticks)),
                static_cast<std::uint32_t>((ticks % kTicksPerFrame) / kTicksPerMicroframe)};
    }
    BusTime Time() const { return TimeAt(Now()); }
    // Scheduler time of a bus time, taken at the signed distance from `near` (ticks).
    LONGLONG TicksOf(BusTime time, LONGLONG near) const {
        return IndexOf(time.frame, FrameIndex(near)) * kTicksPerFrame +
               static_cast<LONGLONG>(time.microframe & 7u) * kTicksPerMicroframe;
    }
    // The first microframe or frame boundary after `ticks`.
    static LONGLONG NextMicroframe(LONGLONG ticks) {
        return (ticks / kTicksPerMicroframe + 1) * kTicksPerMicroframe;
    }
    static LONGLONG NextFrame(LONGLONG ticks) {
        return (ticks / kTicksPerFrame + 1) * kTicksPerFrame;
    }
    static LONGLONG FrameStart(std::int64_t index) { return index * kTicksPerFrame; }

private:
    sched::Scheduler& scheduler_;
    const std::uint32_t initialFrame_;
};

} // namespace platform::usb
