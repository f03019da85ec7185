// The audio path's cost end to end: the real driver streams with the emulated interface on
// the virtual clock in the product's configuration and in the stress layout, at every rate,
// with 1 ms transfers (each OUT completion is one per-millisecond step) and with the default
// 16 ms transfers (one completion carries sixteen steps). Measured is the CPU time of the
// thread that runs the completions (the machine's DPC thread), per millisecond of audio, per
// step and per completion burst, and the allocations made inside them (the rule is none).
// Also how many seconds of streaming the whole machine runs per second of wall time.
//
// The benchmark's time is the CPU per millisecond of audio (the physical limit is 1 ms, one
// core in real time); the counters:
//   cpu_us_per_ms    CPU of every isochronous completion (IN and OUT) per ms of audio
//   step_p99_us      99th percentile of the per-millisecond CPU of the OUT completions
//   step_max_us      the largest of them
//   burst_us         mean CPU of one OUT completion (one transfer's steps)
//   burst_max_us     the largest
//   allocations      pool blocks allocated inside the completions (must be 0)
//   standin_news     operator new inside them: the platform stand-ins' bookkeeping (the
//                    verifier's IRP tracker), not the driver's
//   audio_s_per_wall_s  seconds of streaming per second of wall time, the whole machine
//   clock_read_ns    what two back-to-back reads of the thread clock measure: the probe
//                    takes it off every timed completion (it is not the driver's)
//
// The argument audits:1 measures with the stand-ins' verifier audits on, as every test runs
// (the paged-memory checks, the IRP tracker's audits, the KS stand-in's buffer comparisons:
// platform/kernel/verifier.h); audits:0 without them, as a product machine runs the driver, so
// it is the driver's own cost. The product's configuration runs both ways, the stress layout
// audited only.
//
// With QX_BENCH_WITHHOLD_AVX2 set in the environment the machine's processor offers no AVX2:
// the DSP runs its SSE2 kernels, for a comparison of the two forms on one binary.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <vector>

#include "bench/audio/audio_path_rig.h"
#include "platform/kernel/xstate.h"
#include "zentor_device_records.h"
#include "zentor_rates.h"

namespace {

using audio_bench::AudioPathFigures;
using audio_bench::AudioPathRig;
using audio_bench::AudioSetup;
using audio_bench::Load;

constexpr LONGLONG kAudioMsPerIteration = 1000;

struct Totals {
    std::vector<double> stepUs; // per-millisecond CPU of each OUT burst
    std::vector<double> burstUs;
    double cpuNs = 0;
    double audioMs = 0;
    double poolAllocations = 0;
    double heapAllocations = 0;

    void Add(const AudioPathFigures& f) {
        for (const auto& b : f.outBursts) {
            const double ms = std::max(1u, b.packets / 8);
            stepUs.push_back(double(b.cpuNs) / 1000.0 / ms);
            burstUs.push_back(double(b.cpuNs) / 1000.0);
            cpuNs += double(b.cpuNs);
            audioMs += ms;
        }
        cpuNs += double(f.inCpuNs);
        poolAllocations += double(f.poolAllocations);
        heapAllocations += double(f.heapAllocations);
    }
};

double Percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, size_t(p * double(values.size())));
    return values[at];
}

double Mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values)
        sum += v;
    return values.empty() ? 0 : sum / double(values.size());
}

void AudioPath(benchmark::State& state) {
    // QX_BENCH_WITHHOLD_AVX2 set: the machine's processor offers no AVX2, so the DSP runs its
    // SSE2 kernels (for comparing the two forms on one binary).
    platform::kernel::SetAvx2Offered(std::getenv("QX_BENCH_WITHHOLD_AVX2") == nullptr);
    AudioSetup setup;
    setup.rate = ULONG(state.range(0));
    setup.load = state.range(1) == 0 ? Load::Product : Load::Stress;
    setup.bufferIndex = ULONG(state.range(2));
    setup.audits = state.range(3) != 0;
    AudioPathRig rig;
    std::string failure;
    if (!rig.Open(setup, &failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    Totals totals;
    double wallS = 0;
    double simulatedMs = 0;
    for (auto _ : state) {
        rig.Probe().Take();
        rig.Probe().Measure(true);
        const auto start = std::chrono::steady_clock::now();
        const LONGLONG before = rig.Machine().NowMs();
        rig.RunFor(kAudioMsPerIteration);
        wallS += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        simulatedMs += double(rig.Machine().NowMs() - before);
        rig.Probe().Measure(false);
        const AudioPathFigures figures = rig.Probe().Take();
        Totals one;
        one.Add(figures);
        totals.Add(figures);
        state.SetIterationTime(one.audioMs > 0 ? one.cpuNs / 1e9 / one.audioMs : 0);
    }
    if (totals.audioMs == 0) {
        state.SkipWithError("no OUT completion was measured");
        rig.Close();
        return;
    }
    state.counters["cpu_us_per_ms"] = totals.cpuNs / 1000.0 / totals.audioMs;
    state.counters["step_p99_us"] = Percentile(totals.stepUs, 0.99);
    state.counters["step_max_us"] = Percentile(totals.stepUs, 1.0);
    state.counters["burst_us"] = Mean(totals.burstUs);
    state.counters["burst_max_us"] = Percentile(totals.burstUs, 1.0);
    state.counters["allocations"] = totals.poolAllocations;
    state.counters["standin_news"] = totals.heapAllocations;
    state.counters["audio_s_per_wall_s"] = simulatedMs / 1000.0 / wallS;
    state.counters["clock_read_ns"] = double(rig.Probe().ClockReadCostNs());
    const auto& s = rig.State();
    state.counters["mixer_in"] = s.mixerInputs;
    state.counters["mixer_out"] = s.mixerOutputs;
    state.counters["asio_ch"] = s.asioChannels;
    state.counters["ks_streams"] = s.ksStreams;
    state.counters["spdif_locked"] = s.spdifState == ZENTOR_SPDIF_RECEIVER_LOCKED;
    rig.Close();
}

void EveryRate(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rate", "stress", "buf", "audits"});
    for (long load : {0, 1})
        for (const ZENTOR_RATE_ENTRY& row : kZentorRateTable)
            for (long buffer : {0, 5})       // 1 ms and 16 ms transfers
                for (long audits : {1, 0}) { // the product's also without the audits
                    if (audits == 0 && load == 1)
                        continue;
                    b->Args({long(row.Rate), load, buffer, audits});
                }
    b->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(AudioPath)->Apply(EveryRate);

} // namespace
