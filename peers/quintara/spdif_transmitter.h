// An S/PDIF source as a player or another interface would send it (IEC 60958 consumer
// format): frames of two subframes on a biphase-mark line, a B preamble every 192 frames,
// channel status from the consumer fields (channel numbers 1 and 2), parity, and either
// linear PCM from two channel sources or IEC 61937 bursts. It runs on its own clock: the
// frames it has sent by a bus time follow its nominal rate and its error in ppm.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "peers/quintara/iec61937.h"
#include "peers/quintara/sample_clock.h"
#include "peers/quintara/signal_source.h"
#include "peers/quintara/spdif_channel_status.h"
#include "peers/quintara/spdif_subframe.h"

namespace peers::quintara {

struct SpdifTransmitterConfig {
    std::uint32_t sampleRate = 48000;
    std::int32_t ppm = 0;
    bool nonPcm = false;   // IEC 61937 bursts instead of linear PCM (sets the non-audio bit)
    bool validity = false; // the V bit of every subframe
    ConsumerStatus status; // sample rate and non-audio are taken from the fields above
};

class SpdifTransmitter {
public:
    explicit SpdifTransmitter(const SpdifTransmitterConfig& config);

    void SetPcmSources(std::shared_ptr<ChannelSource> left, std::shared_ptr<ChannelSource> right);
    // Bursts are sent one after another; without one the line carries zero words.
    void QueueBurst(const Iec61937Burst& burst);

    // The transmitter's clock starts at `at`; frames sent by bus time m follow from it.
    void StartClock(BusMicroframe at) { clock_.Start(at, config_.sampleRate, config_.ppm); }
    std::uint64_t FramesBefore(BusMicroframe m) const { return clock_.FramesBefore(m); }

    // The next `frames` frames as line cells, left then right subframe of each frame.
    void Produce(std::size_t frames, std::vector<std::uint64_t>& line);
    // Frames that nobody listened to: the clock and the payload move on without coding them.
    void Skip(std::uint64_t frames);
    // The same frames as subframes (what the line would decode to).
    void ProduceSubframes(std::size_t frames, std::vector<Subframe>& out);

    // Fault switches for the frame with this index: a wrong parity bit on its left subframe,
    // or a B preamble where M belongs.
    void CorruptParityAt(std::uint64_t frame) { parityFaults_.insert(frame); }
    void BlockStartAt(std::uint64_t frame) { blockStartFaults_.insert(frame); }

    const ChannelStatusBlock& Status(unsigned side) const { return status_[side & 1]; }
    const SpdifTransmitterConfig& Config() const { return config_; }
    std::uint64_t FramesSent() const { return frame_; }

private:
    Subframe Make(unsigned side, std::uint64_t frame, std::uint32_t audio) const;

    SpdifTransmitterConfig config_;
    SampleClock clock_;
    SpdifLineEncoder encoder_;
    ChannelStatusBlock status_[2];
    std::shared_ptr<ChannelSource> left_, right_;
    std::deque<std::uint16_t> burstWords_;
    std::uint64_t frame_ = 0;
    std::set<std::uint64_t> parityFaults_, blockStartFaults_;
    std::vector<std::int32_t> scratchL_, scratchR_;
    std::vector<Subframe> scratchSubframes_;
};

} // namespace peers::quintara
