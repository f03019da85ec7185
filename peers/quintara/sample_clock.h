// A sample clock counted from absolute bus time: the frames produced from the clock's start
// up to a microframe are floor(elapsed x rate x (10^6 + ppm) / (8000 x 10^6)), in exact
// integer arithmetic, so long runs never drift and every microframe's count follows from
// the bus time alone.
#pragma once

#include <cstdint>

#include "peers/quintara/bus_time.h"

namespace peers::quintara {

class SampleClock {
public:
    static constexpr std::int32_t kMaxPpm = 100000; // clock errors are limited to +-10 %

    void Start(BusMicroframe at, std::uint32_t framesPerSecond, std::int32_t ppm);
    void Stop() { running_ = false; }
    bool Running() const { return running_; }

    // Frames produced from the start up to the beginning of microframe m (0 before the start).
    std::uint64_t FramesBefore(BusMicroframe m) const;
    // Frames produced during microframe m.
    std::uint64_t FramesIn(BusMicroframe m) const { return FramesBefore(m + 1) - FramesBefore(m); }

    // A new clock error from `now` on; the frames produced so far stay.
    void SetPpm(BusMicroframe now, std::int32_t ppm);

    std::uint32_t FramesPerSecond() const { return framesPerSecond_; }
    std::int32_t Ppm() const { return ppm_; }
    BusMicroframe StartedAt() const { return start_; }

private:
    bool running_ = false;
    BusMicroframe start_ = 0;  // the clock's start
    BusMicroframe anchor_ = 0; // where the current rate took over
    std::uint64_t anchorFrames_ = 0;
    std::uint32_t framesPerSecond_ = 0;
    std::int32_t ppm_ = 0;
};

} // namespace peers::quintara
