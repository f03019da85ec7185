#include "peers/quintara/sample_clock.h"

#include <algorithm>

namespace peers::quintara {

void SampleClock::Start(BusMicroframe at, std::uint32_t framesPerSecond, std::int32_t ppm) {
    running_ = true;
    start_ = anchor_ = at;
    anchorFrames_ = 0;
    framesPerSecond_ = framesPerSecond;
    ppm_ = std::clamp(ppm, -kMaxPpm, kMaxPpm);
}

std::uint64_t SampleClock::FramesBefore(BusMicroframe m) const {
    if (!running_ || m <= start_)
        return 0;
    if (m <= anchor_) // the clock is asked about times after its last change only
        return anchorFrames_;
    const auto elapsed = static_cast<unsigned __int128>(m - anchor_);
    const auto perMillion = static_cast<unsigned __int128>(1000000 + ppm_);
    const unsigned __int128 frames =
        elapsed * framesPerSecond_ * perMillion / (static_cast<unsigned __int128>(8000) * 1000000);
    return anchorFrames_ + static_cast<std::uint64_t>(frames);
}

void SampleClock::SetPpm(BusMicroframe now, std::int32_t ppm) {
    if (running_ && now > anchor_) {
        anchorFrames_ = FramesBefore(now);
        anchor_ = now;
    }
    ppm_ = std::clamp(ppm, -kMaxPpm, kMaxPpm);
}

} // namespace peers::quintara
