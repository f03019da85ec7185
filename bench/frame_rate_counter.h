// The counter the per-frame benchmarks report: "ns/frame", the time of one frame, from the
// frames processed per second of the benchmark's time.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>

inline void SetFrameRate(benchmark::State& state, std::size_t frames) {
    state.counters["ns/frame"] =
        benchmark::Counter(static_cast<double>(state.iterations() * frames),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
