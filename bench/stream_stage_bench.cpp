// The streaming stages around the DSP, each over a millisecond of realistic packets:
// capture (an I2S input decoding its pair from the data blocks into its mixer input fifos
// and to ASIO), pack (an I2S or S/PDIF output writing its pair into the data blocks from
// what the mixer wrote for it) and gather (an output's ASIO playback summed into its mixer
// input fifos); capture and gather also with two KS streams of 32-bit stereo on the port's
// sound device (buffers of 5 ms), as the product runs them; capture and gather also as the
// streams run them, a millisecond handed on at once. ns/frame is per stereo frame.
// Parse (the IN packet headers) with trivial ports is in stream_engine_bench.
#include <benchmark/benchmark.h>

#include "bench/frame_rate_counter.h"

#include <memory>
#include <random>
#include <vector>

#include "driver/dsp/extended_state_save.h"
#include "driver/stream/port_types.h"
#include "machine/machine.h"
#include "zentor_rates.h"

namespace {

// Frames per millisecond and data blocks per packet at 48 kHz and 192 kHz.
struct Rate {
    ULONG frames; // per packet
    ULONG blockQuadlets;
};

// A KS driver that always has the next buffer (filled with a pattern for playback).
class EndlessKsBuffers : public KsBufferQueue {
public:
    explicit EndlessKsBuffers(ULONG bytes) : buffer_(bytes, 0x5A) {}
    bool NextBuffer(UCHAR** data, ULONG* bytes) override {
        *data = buffer_.data();
        *bytes = ULONG(buffer_.size());
        return true;
    }
    void BufferDone() override {}

private:
    std::vector<UCHAR> buffer_;
};

// A port with both halves bound to ASIO rings, as a user's channel is, and optionally its
// sound device with two KS streams.
class BoundPort {
public:
    BoundPort(bool input, bool spdif, ULONG packetFrames, ULONG ksStreams) {
        if (spdif)
            port_.reset(new (kTagObject) SpdifOutChannel(nullptr, 0, 0));
        else
            port_.reset(new (kTagI2sChannel) I2sChannel(nullptr, 0, 0, input));
        ok_ = port_ != nullptr && NT_SUCCESS(port_->AllocateBuffers(8 * packetFrames, {}));
        if (ok_)
            port_->Start();
        for (ULONG side = 0; side < 2 && ok_; ++side) {
            rings_[side].assign(4096, 0x100);
            ok_ = port_->Half(side).asio.Bind(rings_[side].data(), ULONG(rings_[side].size()));
        }
        soundDevice_.count = 0;
        const ULONG map[2] = {0, 1};
        for (ULONG s = 0; s < ksStreams && ok_; ++s) {
            queues_[s] = std::make_unique<EndlessKsBuffers>(8 * 240); // 5 ms at 48 kHz
            ok_ =
                NT_SUCCESS(links_[s].Init(kKsSample32, 2, map, 2, packetFrames, queues_[s].get()));
            soundDevice_.streams[soundDevice_.count++] = &links_[s];
        }
        if (ok_ && ksStreams > 0)
            ok_ = port_->AttachKs(&soundDevice_, 0);
    }
    ~BoundPort() {
        if (port_ != nullptr) {
            port_->Half(0).asio.Clear();
            port_->Half(1).asio.Clear();
            port_->ClearKs();
        }
    }
    bool Ok() const { return ok_; }
    HwPort& Port() { return *port_; }

private:
    std::unique_ptr<HwPort> port_;
    std::vector<LONG> rings_[2];
    std::unique_ptr<EndlessKsBuffers> queues_[2];
    KsStreamLink links_[2];
    SoundDeviceStreams soundDevice_{};
    bool ok_ = false;
};

std::vector<ULONG> Blocks(ULONG frames, ULONG blockQuadlets) {
    std::mt19937 rng(1);
    std::vector<ULONG> data(frames * blockQuadlets);
    for (ULONG& q : data)
        q = rng() & 0xFFFFFF;
    return data;
}

// `millisecond(port, data, frames, quadlets)` runs the 8 packets of a millisecond.
template <typename Millisecond>
// With `forms` (the benchmark's fourth argument, 1: AVX2 where the processor has it) the
// steps run inside a save of the extended processor state, with the kernels it allows.
void PerMillisecond(benchmark::State& state, bool input, Millisecond millisecond,
                    bool spdif = false, bool forms = false) {
    auto machine = machine::Machine::Create();
    const ULONG frames = ULONG(state.range(0));
    const ULONG blockQuadlets = ULONG(state.range(1));
    const ULONG ksStreams = ULONG(state.range(2));
    {
        BoundPort port(input, spdif, frames, ksStreams);
        if (!port.Ok()) {
            state.SkipWithError("the port could not be set up");
        } else {
            std::vector<ULONG> data = Blocks(frames, blockQuadlets);
            KIRQL irql;
            KeRaiseIrql(DISPATCH_LEVEL, &irql);
            { // the save is restored at the IRQL it was made at
                const ExtendedStateSave save(forms && state.range(3) != 0 && Avx2Available());
                if (forms && state.range(3) != 0 && !save.Forms().Avx2())
                    state.SkipWithError("no AVX2 on this processor");
                for (auto _ : state) {
                    port.Port().ResetMillisecond();
                    if (!input) // what the mixer wrote for the output this millisecond
                        for (ULONG side = 0; side < 2; ++side)
                            port.Port().Half(side).mixerOut.Advance(8 * frames);
                    millisecond(port.Port(), data.data(), frames, blockQuadlets, save.Forms());
                    benchmark::ClobberMemory();
                }
            }
            KeLowerIrql(irql);
            SetFrameRate(state, 8 * size_t(frames));
        }
    }
    machine->Shutdown();
}

// A step of one packet, run for each of the millisecond's 8.
template <typename Step>
auto EachPacket(Step step) {
    return [step](HwPort& port, ULONG* data, ULONG frames, ULONG quadlets, const KernelForms&) {
        for (int packet = 0; packet < 8; ++packet)
            step(port, data, frames, quadlets);
    };
}

void Capture(benchmark::State& state) {
    PerMillisecond(state, true,
                   EachPacket([](HwPort& port, ULONG* data, ULONG frames, ULONG quadlets) {
                       port.Capture(data, frames, quadlets, KernelForms::Baseline());
                   }));
}

// Capture as the IN stream runs it: the millisecond's packets held for the port's clients
// (KS streams of one pair, ASIO rings apart) and handed on at the end.
void CaptureHeld(benchmark::State& state) {
    PerMillisecond(state, true,
                   [](HwPort& port, ULONG* data, ULONG frames, ULONG quadlets, const KernelForms&) {
                       port.HoldCapture(true);
                       for (int packet = 0; packet < 8; ++packet)
                           port.Capture(data, frames, quadlets, KernelForms::Baseline());
                       port.ReleaseCapture(KernelForms::Baseline());
                   });
}

void Pack(benchmark::State& state) {
    PerMillisecond(state, false,
                   EachPacket([](HwPort& port, ULONG* data, ULONG frames, ULONG quadlets) {
                       port.Playback(data, frames, quadlets);
                   }));
}

// An S/PDIF output framing its pair (PCM) into the data blocks.
void PackSpdif(benchmark::State& state) {
    PerMillisecond(state, false,
                   EachPacket([](HwPort& port, ULONG* data, ULONG frames, ULONG quadlets) {
                       port.Playback(data, frames, quadlets);
                   }),
                   true);
}

void Gather(benchmark::State& state) {
    PerMillisecond(state, false, EachPacket([](HwPort& port, ULONG*, ULONG frames, ULONG) {
                       port.Gather(frames);
                   }));
}

// Gather as the OUT stream runs it for a port that shares nothing: the millisecond at once,
// in the SSE2 and the AVX2 forms.
void GatherMillisecond(benchmark::State& state) {
    PerMillisecond(
        state, false,
        [](HwPort& port, ULONG*, ULONG frames, ULONG, const KernelForms& forms) {
            const ULONG packets[8] = {frames, frames, frames, frames,
                                      frames, frames, frames, frames};
            port.GatherPackets(packets, 8, 8 * frames, forms);
        },
        false, true);
}

// 48 kHz (6 frames a packet, the product's 10-quadlet IN blocks) and 192 kHz (24 frames),
// without KS streams and with two.
void Rates(benchmark::internal::Benchmark* b) {
    b->ArgNames({"frames", "quadlets", "ks"});
    for (const int ks : {0, 2})
        b->Args({6, 10, ks})->Args({24, 10, ks});
}

void FormRates(benchmark::internal::Benchmark* b) {
    b->ArgNames({"frames", "quadlets", "ks", "avx2"});
    for (const int avx2 : {0, 1})
        for (const int ks : {0, 2})
            b->Args({6, 10, ks, avx2})->Args({24, 10, ks, avx2});
}

void PackRates(benchmark::internal::Benchmark* b) {
    b->ArgNames({"frames", "quadlets", "ks"})->Args({6, 10, 0})->Args({24, 10, 0});
}

BENCHMARK(Capture)->Apply(Rates);
BENCHMARK(CaptureHeld)->Apply(Rates);
BENCHMARK(Pack)->Apply(PackRates);
BENCHMARK(PackSpdif)->Apply(PackRates);
BENCHMARK(Gather)->Apply(Rates);
BENCHMARK(GatherMillisecond)->Apply(FormRates);

} // namespace
