// The streaming stages around the DSP, each over a millisecond of realistic packets:
// capture (an I2S input decoding its pair from the data blocks into its mixer input fifos
// and to ASIO), pack (an I2S output writing its pair into the data blocks), and gather (an
// output's ASIO playback summed into its mixer input fifos). ns/frame is per stereo frame.
// Parse (the IN packet headers) with trivial ports is in stream_engine_bench.
#include <benchmark/benchmark.h>

#include "bench/frame_rate_counter.h"

#include <memory>
#include <random>
#include <vector>

#include "driver/stream/port_types.h"
#include "machine/machine.h"
#include "zentor_rates.h"

namespace {

// Frames per millisecond and data blocks per packet at 48 kHz and 192 kHz.
struct Rate {
    ULONG frames; // per packet
    ULONG blockQuadlets;
};

// A port with both halves bound to ASIO rings, as a user's channel is.
class BoundPort {
public:
    BoundPort(bool input, ULONG packetFrames) {
        port_.reset(new (kTagI2sChannel) I2sChannel(nullptr, 0, 0, input));
        ok_ = port_ != nullptr && NT_SUCCESS(port_->AllocateBuffers(8 * packetFrames, {}));
        for (ULONG side = 0; side < 2 && ok_; ++side) {
            rings_[side].assign(4096, 0x100);
            ok_ = port_->Half(side).asio.Bind(rings_[side].data(), ULONG(rings_[side].size()));
        }
    }
    ~BoundPort() {
        if (port_ != nullptr) {
            port_->Half(0).asio.Clear();
            port_->Half(1).asio.Clear();
        }
    }
    bool Ok() const { return ok_; }
    HwPort& Port() { return *port_; }

private:
    std::unique_ptr<HwPort> port_;
    std::vector<LONG> rings_[2];
    bool ok_ = false;
};

std::vector<ULONG> Blocks(ULONG frames, ULONG blockQuadlets) {
    std::mt19937 rng(1);
    std::vector<ULONG> data(frames * blockQuadlets);
    for (ULONG& q : data)
        q = rng() & 0xFFFFFF;
    return data;
}

template <typename Step>
void PerMillisecond(benchmark::State& state, bool input, Step step) {
    auto machine = machine::Machine::Create();
    const ULONG frames = ULONG(state.range(0));
    const ULONG blockQuadlets = ULONG(state.range(1));
    {
        BoundPort port(input, frames);
        if (!port.Ok()) {
            state.SkipWithError("the port could not be set up");
        } else {
            std::vector<ULONG> data = Blocks(frames, blockQuadlets);
            KIRQL irql;
            KeRaiseIrql(DISPATCH_LEVEL, &irql);
            for (auto _ : state) {
                port.Port().ResetMillisecond();
                for (int packet = 0; packet < 8; ++packet)
                    step(port.Port(), data.data(), frames, blockQuadlets);
                benchmark::ClobberMemory();
            }
            KeLowerIrql(irql);
            SetFrameRate(state, 8 * size_t(frames));
        }
    }
    machine->Shutdown();
}

void Capture(benchmark::State& state) {
    PerMillisecond(state, true, [](HwPort& port, ULONG* data, ULONG frames, ULONG quadlets) {
        port.Capture(data, frames, quadlets);
    });
}

void Pack(benchmark::State& state) {
    PerMillisecond(state, false, [](HwPort& port, ULONG* data, ULONG frames, ULONG quadlets) {
        port.Playback(data, frames, quadlets);
    });
}

void Gather(benchmark::State& state) {
    PerMillisecond(state, false,
                   [](HwPort& port, ULONG*, ULONG frames, ULONG) { port.Gather(frames); });
}

// 48 kHz (6 frames a packet, the product's 10-quadlet IN blocks) and 192 kHz (24 frames).
void Rates(benchmark::internal::Benchmark* b) {
    b->ArgNames({"frames", "quadlets"})->Args({6, 10})->Args({24, 10});
}

BENCHMARK(Capture)->Apply(Rates);
BENCHMARK(Pack)->Apply(Rates);
BENCHMARK(Gather)->Apply(Rates);

} // namespace
