// The driver's DSP: nanoseconds per sample (per stereo frame for the stereo kernels, the
// converter, the phono equaliser and the upmixer) of each resampling kernel, each converter
// chain, the mixer, the level meter, the phono equaliser at each rate, the upmixer at each
// rate family, and the S/PDIF framer and deframer (per pair). Input is random 24-bit audio in
// packet-sized pieces, as the audio path feeds it.
#include <benchmark/benchmark.h>

#include "bench/frame_rate_counter.h"

#include <memory>
#include <random>
#include <vector>

#include "driver/dsp/extended_state_save.h"
#include "driver/dsp/fir_kernels.h"
#include "driver/dsp/level_meter.h"
#include "driver/dsp/mix_matrix.h"
#include "driver/dsp/phono_filter.h"
#include "driver/dsp/sample_rate_converter.h"
#include "driver/dsp/spdif_deframer.h"
#include "driver/dsp/spdif_framer.h"
#include "driver/dsp/stage_history.h"
#include "driver/dsp/stage_tables.h"
#include "driver/dsp/surround_expander.h"
#include "zentor_rates.h"

namespace {

std::vector<LONG> RandomSamples(size_t count) {
    std::mt19937 rng(1);
    std::uniform_int_distribution<LONG> dist(-0x800000, 0x7FFFFF);
    std::vector<LONG> v(count);
    for (LONG& s : v)
        s = dist(rng);
    return v;
}

constexpr ULONG kPacket = 24; // frames per call

// The kernel forms a benchmark runs, by its argument `arg`: 0 the SSE2 forms, 1 the AVX2 forms
// inside a save of the extended state held for the run (where the processor has them).
class BenchForms {
public:
    BenchForms(benchmark::State& state, int arg)
        : save_(state.range(arg) != 0 && Avx2Available() ? std::make_unique<ExtendedStateSave>(true)
                                                         : nullptr) {}
    const KernelForms& Forms() const { return save_ ? save_->Forms() : KernelForms::Baseline(); }
    const char* Name() const { return Forms().Avx2() ? "AVX2" : "SSE2"; }

private:
    std::unique_ptr<ExtendedStateSave> save_;
};

template <typename Kernel>
void RunKernel(benchmark::State& state, ULONG history, Kernel kernel) {
    const std::vector<LONG> input = RandomSamples(2 * kPacket);
    StageHistory h;
    h.Init(history);
    std::vector<LONG> out(2 * 8 * kPacket);
    for (auto _ : state) {
        const LONG* first = h.Append(input.data(), kPacket).first;
        benchmark::DoNotOptimize(kernel(first, out.data()));
    }
    SetFrameRate(state, kPacket);
}

struct RationalUse {
    const char* name;
    const LONG* table;
    ULONG l, m, taps;
};
const RationalUse kRational[] = {
    {"A1 160/147 x102", kTableA, 160, 147, 102}, {"A2 147/160 x111", kTableA, 147, 160, 111},
    {"C1 80/147 x136", kTableC, 80, 147, 136},   {"C2 147/80 x74", kTableC, 147, 80, 74},
    {"E1 160/147 x16", kTableE, 160, 147, 16},   {"H2 1/2 x104", kTableH, 1, 2, 104},
    {"K3 1/4 x208", kTableK, 1, 4, 208},         {"K1 2/1 x16", kTableK1, 2, 1, 16},
};

void FirRationalKernel(benchmark::State& state) {
    const RationalUse& use = kRational[state.range(0)];
    const BenchForms forms(state, 1);
    state.SetLabel(std::string(use.name) + ", " + forms.Name());
    // As the driver runs it: the phases laid out (for both forms), a symmetric L = 1 filter folded.
    std::vector<LONG> phases(use.l * use.taps);
    std::vector<ULONGLONG> terms(use.l);
    std::vector<LONG> wide(use.l * use.taps);
    LayOutPhases(use.table, use.l, use.taps, phases.data(), terms.data());
    PolyphaseStage stage{use.table, use.l, use.m, use.taps, 16384, 0, phases.data(), terms.data()};
    LayOutPhasesWide(stage, wide.data()); // where the outputs take every phase in turn
    FoldIfSymmetric(stage);
    RunKernel(state, use.taps, [&](const LONG* first, LONG* out) {
        return FirRational(stage, first, kPacket, out, forms.Forms());
    });
}
BENCHMARK(FirRationalKernel)
    ->ArgsProduct({benchmark::CreateDenseRange(0, std::size(kRational) - 1, 1), {0, 1}});

void FirInterpolate2Kernel(benchmark::State& state) {
    const ULONG taps = ULONG(state.range(0));
    const LONG* table = taps == 96 ? kTableI : taps == 52 ? kTableH : kTableJ;
    const BenchForms forms(state, 1);
    state.SetLabel(forms.Name());
    RunKernel(state, taps, [&](const LONG* first, LONG* out) {
        return FirInterpolate2(table, taps, 1, first, kPacket, out, forms.Forms());
    });
}
BENCHMARK(FirInterpolate2Kernel)->ArgsProduct({{16, 52, 96}, {0, 1}});

void FinalStageKernel(benchmark::State& state) {
    // As the driver runs it: the bank laid out for both forms.
    std::vector<LONG> pairs(kFinalRowPairWords);
    std::vector<ULONGLONG> terms(kFinalRowTermWords);
    std::vector<LONG> wide(kFinalRowPairWords);
    LayOutFinalRows(pairs.data(), terms.data());
    LayOutFinalRowsWide(wide.data());
    FinalStage stage{0, static_cast<LONG>(state.range(0)), pairs.data(), terms.data(), wide.data()};
    const BenchForms forms(state, 1);
    state.SetLabel(std::string(state.range(0) == 0 ? "offset 0, " : "tracking, ") + forms.Name());
    RunKernel(state, kFinalTaps, [&](const LONG* first, LONG* out) {
        return FirFinal(stage, first, kPacket, out, forms.Forms());
    });
}
BENCHMARK(FinalStageKernel)->ArgsProduct({{0, -223338}, {0, 1}});

constexpr ULONG kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// The converter from `from` to `to` Hz tracking as the S/PDIF input runs it, fed `feed` input
// frames a call.
void RunConverter(benchmark::State& state, ULONG from, ULONG to, ULONG feed,
                  const BenchForms& forms) {
    auto converter = std::make_unique<SampleRateConverter>();
    converter->Init(from, to);
    converter->SetRatioOffset(-223338);
    std::vector<LONG> left = RandomSamples(feed);
    std::vector<LONG> right = RandomSamples(feed);
    for (LONG& s : left)
        s <<= 8;
    for (LONG& s : right)
        s <<= 8;
    std::vector<LONG> outLeft(SampleRateConverter::MaxOutputFrames(feed));
    std::vector<LONG> outRight(outLeft.size());
    for (auto _ : state)
        benchmark::DoNotOptimize(converter->Process(left.data(), right.data(), feed, outLeft.data(),
                                                    outRight.data(), ULONG(outLeft.size()),
                                                    forms.Forms()));
    SetFrameRate(state, feed);
}

void ConverterChain(benchmark::State& state) {
    const ULONG from = kRates[state.range(0)];
    const ULONG to = kRates[state.range(1)];
    const BenchForms forms(state, 2);
    state.SetLabel(std::to_string(from) + " -> " + std::to_string(to) + ", " + forms.Name());
    RunConverter(state, from, to, kPacket, forms);
}
BENCHMARK(ConverterChain)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1),
                   benchmark::CreateDenseRange(0, 5, 1),
                   {0, 1}});

// The S/PDIF input's converter from 88.2 to 48 kHz fed as the packets come (11 input frames a
// call) and a millisecond at a time (88). The counter is per input frame.
void ConverterFeed(benchmark::State& state) {
    const ULONG feed = ULONG(state.range(0));
    const BenchForms forms(state, 1);
    state.SetLabel("88200 -> 48000, " + std::to_string(feed) + " a call, " + forms.Name());
    RunConverter(state, 88200, 48000, feed, forms);
}
BENCHMARK(ConverterFeed)->ArgsProduct({{11, 88}, {0, 1}});

// One millisecond of the mixer with every crosspoint of `inputs` x `outputs` routed, gains
// other than 1.0 (each input and output in a buffer of its own, as the fifos are). The counter
// is per output sample.
void RunMixer(benchmark::State& state, ULONG inputs, ULONG outputs, ULONG frames,
              LONG crosspointGain, const BenchForms& forms) {
    std::vector<std::vector<LONG>> inputSamples(inputs, RandomSamples(frames));
    std::vector<std::vector<LONG>> outputSamples(outputs, std::vector<LONG>(frames));
    std::vector<const LONG*> in;
    std::vector<LONG*> out;
    for (auto& v : inputSamples) {
        for (LONG& s : v)
            s <<= 4; // quiet enough not to saturate every sum
        in.push_back(v.data());
    }
    for (auto& v : outputSamples)
        out.push_back(v.data());
    auto matrix = std::make_unique<MixMatrix>();
    matrix->Reset(inputs, outputs);
    for (ULONG k = 0; k < outputs; ++k) {
        matrix->SetOutput(k, MixerGain(-300), false);
        for (ULONG l = 0; l < inputs; ++l)
            matrix->SetRoute(l, k, true, crosspointGain);
    }
    for (auto _ : state) {
        matrix->Mix(in.data(), out.data(), frames, forms.Forms());
        benchmark::DoNotOptimize(out[0][0]);
    }
    SetFrameRate(state, frames * outputs);
}

// The mixer at its worst: every one of 42 inputs routed to every one of 34 outputs; one
// millisecond at 48 kHz.
void MixerWorstRouting(benchmark::State& state) {
    const BenchForms forms(state, 0);
    state.SetLabel(forms.Name());
    RunMixer(state, kMixerMaxInputs, kMixerMaxOutputs, 48, MixerGain(-1200), forms);
}
BENCHMARK(MixerWorstRouting)->Arg(0)->Arg(1);

// The product's layouts, every crosspoint routed at -20 dB: 20 x 16 at 48 kHz, 14 x 12 at
// 384 kHz.
void MixerProductLike(benchmark::State& state) {
    const bool high = state.range(0) != 0;
    const BenchForms forms(state, 1);
    state.SetLabel(std::string(high ? "14 x 12, 384 kHz, " : "20 x 16, 48 kHz, ") + forms.Name());
    RunMixer(state, high ? 14 : 20, high ? 12 : 16, high ? 384 : 48, MixerGain(-2000), forms);
}
BENCHMARK(MixerProductLike)->ArgsProduct({{0, 1}, {0, 1}});

void Meter(benchmark::State& state) {
    std::vector<LONG> samples = RandomSamples(48);
    for (LONG& s : samples)
        s <<= 8;
    LevelMeter meter;
    meter.Reset(1);
    const BenchForms forms(state, 0);
    state.SetLabel(forms.Name());
    for (auto _ : state) {
        meter.Feed(samples.data(), ULONG(samples.size()),
                   forms.Forms()); // one millisecond at 48 kHz
        benchmark::DoNotOptimize(meter.Level());
    }
    SetFrameRate(state, samples.size());
}
BENCHMARK(Meter)->Arg(0)->Arg(1);

// The phono equaliser as the capture path runs it: one microframe's packet pushed, filtered
// and popped. The counter is per stereo frame.
void PhonoEqualiser(benchmark::State& state) {
    struct Rate {
        ULONG hz;
        ULONG packet;
    };
    constexpr Rate kPhonoRates[] = {{44100, 6},  {48000, 7},   {88200, 12},
                                    {96000, 13}, {176400, 23}, {192000, 25}};
    const Rate rate = kPhonoRates[state.range(0)];
    const BenchForms forms(state, 1);
    state.SetLabel(std::to_string(rate.hz) + ", " + forms.Name());
    auto filter = std::make_unique<PhonoFilter>();
    filter->SetRate(rate.hz, rate.packet);
    std::vector<LONG> samples = RandomSamples(2 * rate.packet);
    for (LONG& s : samples)
        s <<= 8;
    LONG left = 0;
    LONG right = 0;
    for (auto _ : state) {
        for (ULONG i = 0; i < rate.packet; ++i)
            filter->Push(samples[2 * i], samples[2 * i + 1]);
        filter->Run(forms.Forms());
        for (ULONG i = 0; i < rate.packet; ++i)
            filter->Pop(&left, &right);
        benchmark::DoNotOptimize(left);
    }
    SetFrameRate(state, rate.packet);
}
BENCHMARK(PhonoEqualiser)->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {0, 1}});

// The phono equaliser over a millisecond of the rate's packets (8 packets of rate / 8000
// frames, 5 and 6 alternating at 44.1 kHz, 11 and 12 at 88.2, 22 and 23 at 176.4), run packet by
// packet (0) or once for the millisecond (1), as a capture whose clients are all held runs it. The
// counter is per stereo frame.
void PhonoEqualiserMillisecond(benchmark::State& state) {
    constexpr ULONG kPhonoRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
    const ULONG rate = kPhonoRates[state.range(0)];
    const bool once = state.range(1) != 0;
    const BenchForms forms(state, 2);
    state.SetLabel(std::to_string(rate) +
                   (once ? ", a millisecond a run, " : ", a packet a run, ") + forms.Name());
    ULONG packets[8];
    ULONG total = 0;
    for (ULONG p = 0; p < 8; ++p) {
        packets[p] = (rate * (p + 1) / 8000) - (rate * p / 8000);
        total += packets[p];
    }
    const ZENTOR_RATE_ENTRY* row = ZentorFindRate(rate);
    auto filter = std::make_unique<PhonoFilter>();
    filter->SetRate(rate, row->MaxFramesPerMicroframe);
    std::vector<LONG> samples = RandomSamples(2 * total);
    for (LONG& s : samples)
        s <<= 8;
    LONG left = 0;
    LONG right = 0;
    for (auto _ : state) {
        const LONG* in = samples.data();
        if (once) {
            for (ULONG i = 0; i < total; ++i, in += 2)
                filter->PushHeld(in[0], in[1]);
            filter->RunHeld(forms.Forms());
            for (ULONG i = 0; i < total; ++i)
                filter->Pop(&left, &right);
        } else {
            for (ULONG n : packets) {
                for (ULONG i = 0; i < n; ++i, in += 2)
                    filter->Push(in[0], in[1]);
                filter->Run(forms.Forms());
                for (ULONG i = 0; i < n; ++i)
                    filter->Pop(&left, &right);
            }
        }
        benchmark::DoNotOptimize(left);
    }
    SetFrameRate(state, total);
}
BENCHMARK(PhonoEqualiserMillisecond)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 5, 1), {0, 1}, {0, 1}});

// The upmixer as the per-millisecond step runs it: one millisecond of stereo playback into
// six outputs, for each rate family (factor 1, 2 and 4). The counter is per input frame.
void Upmixer(benchmark::State& state) {
    const ULONG rate = static_cast<ULONG>(state.range(0));
    const BenchForms forms(state, 1);
    state.SetLabel(std::to_string(rate) + ", " + forms.Name());
    auto expander = std::make_unique<SurroundExpander>();
    expander->SetParameters({-300, 600, -200, 0, 5});
    expander->SetRate(rate);
    const ULONG frames = rate / 1000;
    std::vector<LONG> left = RandomSamples(frames);
    std::vector<LONG> right = RandomSamples(frames);
    for (ULONG i = 0; i < frames; ++i) {
        left[i] <<= 8;
        right[i] <<= 8;
    }
    std::vector<std::vector<LONG>> out(SurroundExpander::kOutputs, std::vector<LONG>(frames));
    LONG* outputs[SurroundExpander::kOutputs];
    for (ULONG c = 0; c < SurroundExpander::kOutputs; ++c)
        outputs[c] = out[c].data();
    for (auto _ : state) {
        expander->Process(left.data(), right.data(), frames, outputs, forms.Forms());
        benchmark::DoNotOptimize(out[0][0]);
    }
    SetFrameRate(state, frames);
}
BENCHMARK(Upmixer)->ArgsProduct({{48000, 96000, 192000}, {0, 1}});

// The S/PDIF output's framer: one microframe's pairs at 48 kHz framed into subframe
// quadlets. The counter is per pair.
void SpdifFraming(benchmark::State& state) {
    SpdifFramer framer;
    framer.SetRate(48000);
    framer.Start(SpdifFramer::kPcm);
    const std::vector<LONG> samples = RandomSamples(2 * kPacket);
    ULONG quadlets[2 * kPacket];
    for (auto _ : state) {
        for (ULONG i = 0; i < kPacket; ++i)
            framer.Frame(samples[2 * i] << 8, samples[2 * i + 1] << 8, &quadlets[2 * i]);
        benchmark::DoNotOptimize(quadlets[0]);
    }
    SetFrameRate(state, kPacket);
}
BENCHMARK(SpdifFraming);

// The S/PDIF input as the capture path runs it, locked to a PCM source: each packet's pairs
// deframed, the period processed (measurement, conversion into the rings, tracking) and the
// device frames popped, for a source at the device's rate and at twice it (48 kHz device).
// The counter is per input pair.
void SpdifDeframing(benchmark::State& state) {
    const ULONG inputRate = static_cast<ULONG>(state.range(0));
    state.SetLabel(std::to_string(inputRate) + " -> 48000");
    auto deframer = std::make_unique<SpdifDeframer>();
    deframer->SetRate(48000);
    SpdifFramer source;
    source.SetRate(inputRate);
    source.Start(SpdifFramer::kPcm);
    const ULONG pairs = inputRate / 8000;
    const std::vector<LONG> samples = RandomSamples(2 * pairs);
    std::vector<ULONG> quadlets(2 * pairs);
    // A packet's pairs one a data block, deframed and popped as the S/PDIF input does.
    auto packet = [&] {
        for (ULONG i = 0; i < pairs; ++i)
            source.Frame(samples[2 * i] << 8, samples[2 * i + 1] << 8, &quadlets[2 * i]);
        deframer->DeframeBlocks(quadlets.data(), pairs, 2, 1);
        deframer->Process(6);
        LONG left[6];
        LONG right[6];
        deframer->PopRun(left, right, 6);
        return left[5];
    };
    for (ULONG i = 0; i < 8000 && deframer->GetState() != SpdifDeframer::kPcmLocked; ++i)
        packet(); // lock and measure first
    if (deframer->GetState() != SpdifDeframer::kPcmLocked)
        state.SkipWithError("no lock");
    for (auto _ : state)
        benchmark::DoNotOptimize(packet());
    SetFrameRate(state, pairs);
}
BENCHMARK(SpdifDeframing)->Arg(48000)->Arg(96000);

} // namespace
