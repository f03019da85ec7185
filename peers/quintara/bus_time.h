// Bus time as the emulated interface sees it: the host controller's 32-bit frame number
// (1 ms) and microframe (125 us), extended into one running count of microframes so that
// every timed behaviour of the device is computed from absolute bus time.
#pragma once

#include <cstdint>

namespace peers::quintara {

// Microframes since an arbitrary origin; signed so that differences are plain subtraction.
using BusMicroframe = std::int64_t;

inline constexpr std::int64_t kMicroframesPerFrame = 8;
inline constexpr std::int64_t kMicroframesPerSecond = 8000;

// Milliseconds as microframes.
constexpr BusMicroframe MillisecondsToMicroframes(std::int64_t ms) {
    return ms * kMicroframesPerFrame;
}

// Extends the host's wrapping 32-bit frame number: each reading is placed at the signed
// distance from the previous one, so a wrap from 0xFFFFFFFF to 0 keeps counting upwards.
class BusClock {
public:
    BusMicroframe Extend(std::uint32_t frame, std::uint32_t microframe) {
        if (!seen_) {
            seen_ = true;
            lastFrame32_ = frame;
            lastFrame64_ = frame;
        } else {
            const auto delta = static_cast<std::int32_t>(frame - lastFrame32_);
            lastFrame64_ += delta;
            lastFrame32_ = frame;
        }
        return lastFrame64_ * kMicroframesPerFrame + static_cast<std::int64_t>(microframe & 7u);
    }

private:
    bool seen_ = false;
    std::uint32_t lastFrame32_ = 0;
    std::int64_t lastFrame64_ = 0;
};

} // namespace peers::quintara
