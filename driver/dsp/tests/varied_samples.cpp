/*
 * Builds a reproducible test signal by chaining random-length stretches, each of one waveform
 * kind, until the requested count is reached. One generator seeded by the caller supplies every
 * random choice, so adding, dropping or reordering a draw changes all samples after it and any
 * digest pinned on them.
 */
#include "driver/dsp/tests/varied_samples.h"

#include <cmath>
#include <random>

std::vector<LONG> VariedSamples(size_t count, LONG peak, unsigned seed) {
    std::mt19937 rng(seed);
    const LONG low = -peak - 1;
    std::uniform_int_distribution<LONG> full(low, peak);
    std::uniform_int_distribution<LONG> quiet(-255, 255);
    std::uniform_int_distribution<int> kind(0, 5);
    std::uniform_int_distribution<size_t> stretch(20, 250);
    std::uniform_int_distribution<int> period(1, 40);
    std::vector<LONG> v;
    v.reserve(count);
    while (v.size() < count) {
        const size_t n = stretch(rng);
        const int k = kind(rng);
        const int half = period(rng);
        for (size_t i = 0; i < n && v.size() < count; ++i) {
            switch (k) {
            case 0:
                v.push_back(full(rng));
                break;
            case 1:
                // With half = 3, samples 0-2 are peak, 3-5 low, 6-8 peak again.
                v.push_back((i / half) % 2 == 0 ? peak : low);
                break;
            case 2:
                v.push_back(i % 2 == 0 ? peak : low);
                break;
            case 3:
                // Impulses alternate in sign: i = 0 gives peak, 37 low, 74 peak.
                v.push_back(i % 37 == 0 ? (i % 74 == 0 ? peak : low) : 0);
                break;
            case 4:
                v.push_back(static_cast<LONG>(std::lround(peak * std::sin(0.02 * double(i)))));
                break;
            default:
                v.push_back(quiet(rng));
                break;
            }
        }
    }
    return v;
}
