// The interface's isochronous audio. The device is the clock master: its sample clock
// (nominal rate with an error in ppm, counted from absolute bus time) produces the input
// frames of every microframe, and an IN packet carries the frames produced so far (at most
// the rate's frames per microframe): the header quadlet 0xAAAA | counter << 16 | status,
// where the counter is the running count of data blocks modulo 256 at the packet's start,
// then the data blocks. OUT packets (header 0xAAAA | blocks << 16, then the blocks) fill
// the output FIFO, which the device plays at its own clock; the IN headers report input
// overflows, S/PDIF input overruns and output FIFO empty, underrun and overrun.
// The S/PDIF input comes from a transmitter with its own clock; its subframes are placed
// into the input slots of the data blocks (two pairs per block, one in the compact layout).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "peers/quintara/audio_capture.h"
#include "peers/quintara/dsd_source.h"
#include "peers/quintara/sample_clock.h"
#include "peers/quintara/signal_source.h"
#include "peers/quintara/spdif_receiver.h"
#include "peers/quintara/spdif_transmitter.h"
#include "peers/quintara/stream_format.h"
#include "platform/usb/device_model.h"

namespace peers::quintara {

inline constexpr std::uint32_t kIsoSignature = 0xAAAA;

// Status bits of the IN packet header.
namespace iso_status {
inline constexpr std::uint32_t kInFifoFull = 1u << 24;
inline constexpr std::uint32_t kInSpdifOverrun = 1u << 25;
inline constexpr std::uint32_t kOutFifoEmpty = 1u << 29;
inline constexpr std::uint32_t kOutFifoUnderrun = 1u << 30;
inline constexpr std::uint32_t kOutFifoOverrun = 1u << 31;
} // namespace iso_status

struct AudioOptions {
    std::int32_t clockPpm = 0;
    // FIFO sizes in frames; 0 takes the default in multiples of the rate's frames per
    // microframe: input 4, output 64 (8 ms), output start level 2, S/PDIF input 4.
    std::uint32_t inputFifoFrames = 0;
    std::uint32_t outputFifoFrames = 0;
    std::uint32_t outputPrefillFrames = 0;
    std::uint32_t spdifInFifoFrames = 0;
    // Longer gaps without any call are skipped instead of played microframe by microframe.
    std::int64_t maxCatchUpMicroframes = 10 * kMicroframesPerSecond;
};

enum class IsoFaultKind : unsigned {
    DropPacket,   // the IN packet is not sent (its frames are lost; the counter moves on)
    BadSignature, // header bits 0-15 are `value` (0x5555 when 0)
    CounterJump,  // the counter jumps by `value` from this packet on
    StatusBits,   // `value` (header bits 24-31) is ORed into the header
    ZeroLength,   // the IN packet has length 0 (its frames stay in the FIFO)
    Count,
};

struct IsoFault {
    IsoFaultKind kind = IsoFaultKind::DropPacket;
    std::uint32_t value = 0;
    unsigned packets = 1;
};

struct AudioStats {
    std::uint64_t inPackets = 0;
    std::uint64_t inDataBlocks = 0;
    std::uint64_t inFramesLost = 0;     // input FIFO overflow (the host did not collect)
    std::uint64_t inPacketsDropped = 0; // by the fault switch
    std::uint64_t inPacketsShort = 0;   // the host's packet could not hold all ready frames
    std::uint64_t outPackets = 0;
    std::uint64_t outDataBlocks = 0;
    std::uint64_t outBadSignature = 0;
    std::uint64_t outLengthErrors = 0;  // length other than 4 x (1 + blocks x block size)
    std::uint64_t outTooManyBlocks = 0; // more blocks than the rate's frames per microframe
    std::uint64_t outOverrunFrames = 0;
    std::uint64_t outQuadletErrors = 0; // non-zero I2S quadlets without the 0x40 marker byte
    std::uint64_t dacFramesPlayed = 0;
    std::uint64_t dacSilentFrames = 0;
    std::uint64_t dacUnderruns = 0;
    std::uint64_t dacEmptyMicroframes = 0;
    std::uint64_t spdifInFrames = 0;
    std::uint64_t spdifInOverrunFrames = 0;
};

class AudioEngine {
public:
    explicit AudioEngine(const AudioOptions& options = {});

    // Re-derives the stream format after a change of alternate setting or registers.
    void Configure(BusMicroframe now, std::uint8_t alternateSetting, const RegisterFile& registers);
    const StreamFormat& Format() const { return format_; }

    platform::usb::IsoAnswer InPacket(BusMicroframe m, std::span<std::uint8_t> packet);
    platform::usb::IsoAnswer OutPacket(BusMicroframe m, std::span<const std::uint8_t> packet);
    // Plays the outputs and runs the S/PDIF input up to the start of microframe `now`.
    void AdvanceTo(BusMicroframe now);

    // Inputs: PCM channel 2 x port + side, DSD port, the S/PDIF input (nullptr: cable out).
    void SetInputSource(unsigned channel, std::shared_ptr<ChannelSource> source);
    void SetDsdInputSource(unsigned port, std::shared_ptr<DsdSource> source);
    void AttachSpdifInput(BusMicroframe now, std::shared_ptr<SpdifTransmitter> transmitter);
    // Outputs: per stereo port, per DSD port, the S/PDIF output line.
    void SetOutputCapture(unsigned port, std::shared_ptr<PcmSink> sink);
    void SetDsdOutputCapture(unsigned port, std::shared_ptr<ByteSink> sink);
    void AttachSpdifOutput(std::shared_ptr<SpdifReceiver> receiver);

    void SetClockPpm(BusMicroframe now, std::int32_t ppm);
    std::int32_t ClockPpm() const { return ppm_; }

    // Fault switches.
    void ArmFault(const IsoFault& fault);
    void SetProducing(bool producing) { producing_ = producing; }
    void ClearFaults();

    const AudioStats& Stats() const { return stats_; }
    std::uint8_t Counter() const { return counter_; }
    std::uint32_t OutputFifoLevel() const { return outLevel_; }

    // Power-on state; attached sources, captures and S/PDIF peers stay.
    void Reset();

private:
    struct FaultState {
        std::uint32_t value = 0;
        unsigned remaining = 0;
    };

    bool GateOpen() const { return format_.Streaming() && format_.dataOn && producing_; }
    const FaultState* TakeFault(IsoFaultKind kind);
    void ResetOutput();
    void PullSpdif(BusMicroframe until);
    void PlayMicroframe(BusMicroframe k);
    void PlayFrames(std::uint32_t frames);
    void PlaySilence(std::uint32_t frames);
    void WriteBlocks(std::uint8_t* data, std::uint32_t blocks);
    const PortSlot* InputSpdifSlot() const;

    AudioOptions options_;
    StreamFormat format_;
    SampleClock clock_;
    std::int32_t ppm_;
    bool producing_ = true;

    // Input side.
    std::uint64_t inSent_ = 0; // index of the next input frame to send
    std::uint8_t counter_ = 0;
    std::uint32_t status_ = 0; // pending IN header status bits
    std::uint32_t inCapacity_ = 0;

    // Output side: a ring of data blocks.
    std::vector<std::uint32_t> outRing_;
    std::uint32_t outCapacity_ = 0, outHead_ = 0, outLevel_ = 0, prefill_ = 0;
    bool outPrimed_ = false;
    BusMicroframe dacNext_ = 0;

    // S/PDIF.
    std::shared_ptr<SpdifTransmitter> spdifIn_;
    std::uint64_t spdifTaken_ = 0;
    SpdifLineDecoder spdifInDecoder_;
    std::vector<std::array<std::uint32_t, 2>> spdifFifo_; // subframe pairs as quadlets
    std::uint32_t spdifCapacity_ = 0;
    std::shared_ptr<SpdifReceiver> spdifOut_;
    SpdifLineEncoder spdifOutEncoder_;

    std::array<std::shared_ptr<ChannelSource>, 2 * kPortsPerDirection> sources_;
    std::array<std::shared_ptr<DsdSource>, kPortsPerDirection> dsdSources_;
    std::array<std::shared_ptr<PcmSink>, kPortsPerDirection> captures_;
    std::array<std::shared_ptr<ByteSink>, kPortsPerDirection> dsdCaptures_;
    std::array<FaultState, static_cast<unsigned>(IsoFaultKind::Count)> faults_{};

    AudioStats stats_;
    std::vector<std::int32_t> scratchL_, scratchR_, scratchPcm_;
    std::vector<std::uint8_t> scratchBytes_;
    std::vector<std::uint64_t> scratchLine_;
};

} // namespace peers::quintara
