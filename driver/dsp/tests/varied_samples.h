// A varied test input for pinning a kernel's or a chain's exact output (with dsp_test::Digest).
#pragma once

#include <cstddef>
#include <vector>

#include "platform/kernel/wdm.h"

// A varied test input of `count` samples within -peak-1..peak: stretches of full-scale noise,
// square waves between the two extremes (every saturation edge of a filter's overshoot),
// sample-by-sample alternation of the extremes, isolated impulses in silence, a slow
// full-scale tone and quiet noise, in random order and lengths.
std::vector<LONG> VariedSamples(size_t count, LONG peak, unsigned seed);
