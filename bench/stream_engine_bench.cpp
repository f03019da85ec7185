// The streaming engine alone: CPU time per millisecond of audio at each rate. An emulated
// interface streams on the virtual clock; what counts is the time spent under the
// driver-wide spin lock (transfer completions, the per-millisecond step with its parsing,
// capture, playback and packing, the clock's ticks), not the bus emulation around it. Real
// time is the physical limit: 1 ms per ms.
#include <benchmark/benchmark.h>

#include <chrono>

#include "driver/stream/tests/stream_rig.h"

namespace {

class TimedRig : public stream_test::StreamRig {
public:
    KIRQL LockSpin() override {
        const KIRQL irql = StreamRig::LockSpin();
        start_ = std::chrono::steady_clock::now();
        return irql;
    }
    void UnlockSpin(KIRQL irql) override {
        locked_ += std::chrono::steady_clock::now() - start_;
        StreamRig::UnlockSpin(irql);
    }
    std::chrono::steady_clock::duration locked_{};

private:
    std::chrono::steady_clock::time_point start_;
};

void EngineMillisecond(benchmark::State& state) {
    const ULONG rate = ULONG(state.range(0));
    const ULONG ports = ULONG(state.range(1));
    TimedRig rig;
    const char* failure = "";
    if (!rig.Open(&failure) ||
        !rig.Plug({.rate = rate, .i2sIn = ports, .i2sOut = ports, .packetsPerTransfer = 128},
                  &failure) ||
        rig.StartAndWait() != STATUS_SUCCESS) {
        state.SkipWithError(failure);
        rig.Close();
        return;
    }
    constexpr LONGLONG kAudioMs = 100;
    const ULONGLONG allocations = rig.DispatchAllocations();
    for (auto _ : state) {
        rig.locked_ = {};
        rig.RunFor(kAudioMs);
        state.SetIterationTime(std::chrono::duration<double>(rig.locked_).count() / kAudioMs);
    }
    state.counters["dispatch_allocations"] = double(rig.DispatchAllocations() - allocations);
    state.counters["frames_per_ms"] = double(ZentorFrameRate(rate)) / 1000;
    rig.Close();
}

// Each rate with as many stereo ports each way as its layout allows.
BENCHMARK(EngineMillisecond)
    ->ArgNames({"rate", "ports"})
    ->Args({44100, 8})
    ->Args({48000, 8})
    ->Args({88200, 8})
    ->Args({96000, 8})
    ->Args({176400, 4})
    ->Args({192000, 4})
    ->Args({352800, 2})
    ->Args({384000, 2})
    ->Args({ZENTOR_RATE_DSD64, 8})
    ->Args({ZENTOR_RATE_DSD128, 8})
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
