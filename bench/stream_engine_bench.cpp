// The streaming engine alone: CPU time per millisecond of audio at each rate. An emulated
// interface streams on the virtual clock; what counts is the time spent under the
// driver-wide spin lock (transfer completions, the per-millisecond step with its parsing,
// capture, playback and packing, the clock's ticks), not the bus emulation around it. Real
// time is the physical limit: 1 ms per ms.
#include <benchmark/benchmark.h>

#include <chrono>

#include "driver/stream/port_types.h"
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
void EveryRateWithItsPorts(benchmark::internal::Benchmark* b) {
    b->ArgNames({"rate", "ports"})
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
}

BENCHMARK(EngineMillisecond)->Apply(EveryRateWithItsPorts);

// A KS stream's buffers that never run out: one buffer handed out again and again.
class EndlessKsBuffers : public KsBufferQueue {
public:
    bool NextBuffer(UCHAR** data, ULONG* bytes) override {
        *data = buffer_;
        *bytes = sizeof buffer_;
        return true;
    }
    void BufferDone() override {}

private:
    UCHAR buffer_[4096] = {};
};

// The rate's ports as the driver builds them (I2S, or DSD at the DSD rates), each half with
// an ASIO binding and each PCM port with a KS stream of its own, linked to the rig's streams
// in place of its counting ports.
class LinkedPorts {
public:
    bool Link(stream_test::StreamRig& rig, ULONG rate, ULONG ports) {
        const ULONG capacity = 8 * ZentorFindRate(rate)->MaxFramesPerMicroframe;
        const bool dsd = ZentorIsDsdRate(rate);
        devices_.reserve(2 * ports);
        std::vector<HwPort*> lists[2];
        for (ULONG dir = 0; dir < 2; ++dir)
            for (ULONG i = 0; i < ports; ++i) {
                const bool input = dir == 0;
                HwPort* port = dsd ? static_cast<HwPort*>(new (kTagDsdChannel)
                                                              DsdChannel(nullptr, i, 2 * i, input))
                                   : new (kTagI2sChannel) I2sChannel(nullptr, i, 2 * i, input);
                if (port == nullptr || !NT_SUCCESS(port->AllocateBuffers(capacity, {})))
                    return false;
                ports_.emplace_back(port);
                for (ULONG side = 0; side < 2; ++side) {
                    rings_.emplace_back(4096);
                    port->Half(side).asio.Bind(rings_.back().data(), ULONG(rings_.back().size()));
                }
                if (!dsd) {
                    ks_.push_back(std::make_unique<KsStreamLink>());
                    const ULONG map[2] = {0, 1};
                    if (!NT_SUCCESS(ks_.back()->Init(kKsSample32, 2, map, 2, 64, &buffers_)))
                        return false;
                    devices_.push_back({{ks_.back().get()}, 1});
                    port->AttachKs(&devices_.back(), 0);
                }
                lists[dir].push_back(port);
            }
        return NT_SUCCESS(rig.in_->LinkPorts(lists[0].data(), ports, nullptr, 0)) &&
               NT_SUCCESS(rig.out_->LinkPorts(lists[1].data(), ports, nullptr, 0));
    }

    // Before the machine goes (the ports' buffers are its pool's).
    void Release() {
        ks_.clear();
        ports_.clear();
    }

private:
    std::vector<std::unique_ptr<HwPort>> ports_;
    std::vector<std::vector<LONG>> rings_;
    std::vector<std::unique_ptr<KsStreamLink>> ks_;
    std::vector<SoundDeviceStreams> devices_;
    EndlessKsBuffers buffers_;
};

// The same with the ports of the driver, every half bound to ASIO and every PCM port to a KS
// stream: the cost of capture and playback through the channels' clients.
void EngineMillisecondWithClients(benchmark::State& state) {
    const ULONG rate = ULONG(state.range(0));
    const ULONG ports = ULONG(state.range(1));
    TimedRig rig;
    LinkedPorts linked;
    const char* failure = "";
    if (!rig.Open(&failure) ||
        !rig.Plug({.rate = rate, .i2sIn = ports, .i2sOut = ports, .packetsPerTransfer = 128},
                  &failure) ||
        !linked.Link(rig, rate, ports) || rig.StartAndWait() != STATUS_SUCCESS) {
        state.SkipWithError(*failure != 0 ? failure : "ports not linked");
        rig.StopStreams();
        linked.Release();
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
    rig.StopStreams();
    linked.Release();
    rig.Close();
}

BENCHMARK(EngineMillisecondWithClients)->Apply(EveryRateWithItsPorts);

} // namespace
