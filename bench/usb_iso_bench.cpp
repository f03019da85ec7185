// Isochronous streaming on the machine's USB bus: an emulated interface at 384 kHz (two ports
// each way) with a client driver keeping IN and OUT transfers in flight. Each iteration runs
// one second of virtual time; items per second are virtual seconds per real second.
#include <benchmark/benchmark.h>

#include "machine/machine.h"
#include "peers/quintara/register_file.h"
#include "peers/quintara/usb_descriptors.h"
#include "platform/usb/tests/usb_test_driver.h"

namespace {

using namespace peers::quintara;

// 48 frames per microframe with a 4-quadlet data block: header and 192 quadlets.
constexpr ULONG kOutPacketBytes = 4 * (1 + 48 * 4);

void Streaming384k(benchmark::State& state) {
    usbtest::Reset();
    auto machine = machine::Machine::Create();
    usbtest::Install(u"USB\\VID_3A51&PID_0510");
    machine::PlugConfig config;
    config.stage = boot_stage::kApplication;
    machine::PluggedInterface* device = machine->Plug(config);
    if (device == nullptr ||
        !machine->RunUntil([] { return usbtest::Current() != nullptr; }, 5000)) {
        state.SkipWithError("the interface did not start");
        return;
    }
    machine->RunFor(10);
    usbtest::Function* f = usbtest::Current();
    if (f->SelectConfiguration() != STATUS_SUCCESS ||
        f->SelectAlternate(kStreamingInterface, 4) != STATUS_SUCCESS) {
        state.SkipWithError("the interface could not be configured");
        return;
    }
    {
        auto parts = device->Device().Plane().Lock();
        parts->registers.Write(reg::kClocks, reg::kClocks48kFamily);
        parts->registers.Write(reg::kPortEnables, 0x0303);
        parts->registers.Write(reg::kControl, reg::kControlStreaming);
    }
    const ULONG packets = static_cast<ULONG>(state.range(0));
    f->StartStream(f->Pipe(kAudioInEndpoint), 2, packets, 0);
    f->StartStream(f->Pipe(kAudioOutEndpoint), 2, packets, kOutPacketBytes);
    for (auto _ : state)
        machine->RunFor(1000);
    f->StopStream(kAudioInEndpoint);
    f->StopStream(kAudioOutEndpoint);
    const usbtest::StreamStats in = f->Stats(kAudioInEndpoint);
    if (in.failedTransfers != 0)
        state.SkipWithError("a transfer failed");
    state.SetItemsProcessed(state.iterations());
    state.counters["in_MB"] = static_cast<double>(in.bytes) / 1e6;
}

BENCHMARK(Streaming384k)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
