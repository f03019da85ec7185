// A 64-bit digest (FNV-1a over the 32-bit words) of a run's output samples: pins a kernel's or
// a chain's exact output, so that a faster form must give the same samples, not merely close
// ones.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kernel/wdm.h"

class SampleDigest {
public:
    void Add(LONG v) {
        value_ ^= static_cast<std::uint32_t>(v);
        value_ *= 1099511628211ull;
    }
    void Add(const std::vector<LONG>& samples) {
        for (LONG v : samples)
            Add(v);
    }
    std::uint64_t Value() const { return value_; }

private:
    std::uint64_t value_ = 14695981039346656037ull;
};

// A varied test input of `count` samples within -peak-1..peak: stretches of full-scale noise,
// square waves between the two extremes (every saturation edge of a filter's overshoot),
// sample-by-sample alternation of the extremes, isolated impulses in silence, a slow
// full-scale tone and quiet noise, in random order and lengths.
std::vector<LONG> VariedSamples(size_t count, LONG peak, unsigned seed);
