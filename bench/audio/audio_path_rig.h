// A machine with the real driver and one emulated interface streaming as a user would have
// it: a program of the machine serves as the service (channel configuration, rate, transfer
// size, streaming), as the control panel (every crosspoint routed, the level meters on, the
// phono equaliser and the upmixer on) and as an ASIO host with a buffer on every ASIO channel
// that acknowledges every buffer switch; the KS audio driver stand-in plays and records two
// streams on every sound device. The interface's inputs carry tones, its S/PDIF input a
// source at the rate that runs the longest converter chain.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "bench/audio/audio_layout.h"
#include "bench/audio/audio_path_probe.h"
#include "machine/machine.h"
#include "peers/quintara/audio_capture.h"

namespace audio_bench {

struct AudioSetup {
    ULONG rate = 48000;
    Load load = Load::Product;
    ULONG bufferIndex = 5; // transfer length index (5: 16 ms, the default)
    bool ks = true;        // KS streams on every sound device (PCM rates)
    bool asio = true;      // ASIO buffers on every ASIO channel
    // The stand-ins' verifier audits (platform/kernel/verifier.h) while streaming; off, what is
    // measured is the driver's own cost, as a product machine runs it. The set-up is audited
    // either way.
    bool audits = true;
    // What the interface plays on its stereo output ports 0, 1, ... goes here (from the plug on).
    std::vector<std::shared_ptr<peers::quintara::PcmSink>> outputs;
};

// What the set-up reached, for the report.
struct AudioState {
    ULONG mixerInputs = 0;
    ULONG mixerOutputs = 0;
    ULONG crosspoints = 0;
    ULONG asioChannels = 0;
    ULONG ksStreams = 0;
    ULONG spdifState = 0; // ZENTOR_SPDIF_RECEIVER_*
    ULONG spdifRate = 0;
};

class AudioPathRig {
public:
    AudioPathRig();
    ~AudioPathRig();
    AudioPathRig(const AudioPathRig&) = delete;
    AudioPathRig& operator=(const AudioPathRig&) = delete;

    // Builds the machine and brings streaming up as set; false with what failed.
    bool Open(const AudioSetup& setup, std::string* failure);
    // Audio time on the machine's virtual clock.
    void RunFor(LONGLONG ms) { machine_->RunFor(ms); }
    // Stops the users and streaming and shuts the machine down (the driver unloads with its
    // leak checks).
    void Close();

    AudioPathProbe& Probe() { return probe_; }
    const AudioState& State() const { return state_; }
    const PortLayout& Layout() const { return layout_; }
    machine::Machine& Machine() { return *machine_; }

private:
    bool PlugInterface(std::string* failure);
    bool StartHost(std::string* failure);
    bool OpenKsStreams(std::string* failure);
    // The program's body: the service, the panel and the ASIO host in one.
    DWORD Host();
    DWORD Configure(HANDLE server);

    AudioSetup setup_;
    PortLayout layout_;
    AudioState state_;
    AudioPathProbe probe_;
    std::unique_ptr<machine::Machine> machine_;
    machine::PluggedInterface* interface_ = nullptr;
    std::shared_ptr<void> ks_;      // the KS streams, closed before the machine goes
    std::atomic<int> hostPhase_{0}; // 0 setting up, 1 streaming, -1 failed
    std::atomic<bool> stop_{false};
    std::string hostFailure_;
    std::shared_ptr<platform::win32::Process> host_;
};

} // namespace audio_bench
