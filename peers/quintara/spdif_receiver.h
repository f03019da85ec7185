// An S/PDIF receiver (IEC 60958): decodes the biphase-mark line, checks preambles, parity
// and the B-every-192-frames block structure, pairs left (B/M) and right (W) subframes
// into frames, collects each channel's 192-bit channel status block, passes the audio of
// every frame to a sink and looks for IEC 61937 bursts in the top 16 bits of the words.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "peers/quintara/audio_capture.h"
#include "peers/quintara/iec61937.h"
#include "peers/quintara/spdif_channel_status.h"
#include "peers/quintara/spdif_subframe.h"

namespace peers::quintara {

struct SpdifReceiverStats {
    std::uint64_t subframes = 0;
    std::uint64_t frames = 0; // frames passed on (after the first block start)
    std::uint64_t blocks = 0; // complete channel status blocks
    std::uint32_t parityErrors = 0;
    std::uint32_t preambleErrors = 0; // not B, M or W
    std::uint32_t biphaseErrors = 0;
    std::uint32_t blockStartErrors = 0; // B away from frame 0, or M where B belongs
    std::uint32_t orderErrors = 0;      // two left or two right subframes in a row
    std::uint32_t validityFrames = 0;   // frames with V set on either subframe
};

class SpdifReceiver {
public:
    void PushLine(std::uint64_t cells);
    void PushSubframe(const Subframe& s);

    void SetPcmSink(std::shared_ptr<PcmSink> sink) { sink_ = std::move(sink); }
    Iec61937Parser& Bursts() { return parser_; }
    const Iec61937Parser& Bursts() const { return parser_; }

    // Locked: a block start was seen and no framing error came after it.
    bool Locked() const { return locked_; }
    // The last complete channel status block of a side (0 left, 1 right).
    std::optional<ChannelStatusBlock> ChannelStatus(unsigned side) const;
    const SpdifReceiverStats& Stats() const { return stats_; }

private:
    void Frame(const Subframe& left, const Subframe& right);
    void LoseLock();

    SpdifLineDecoder decoder_;
    std::shared_ptr<PcmSink> sink_;
    Iec61937Parser parser_;
    SpdifReceiverStats stats_;
    std::optional<Subframe> left_;
    bool locked_ = false;
    unsigned frameInBlock_ = 0;
    ChannelStatusBlock running_[2]{};
    std::optional<ChannelStatusBlock> last_[2];
};

} // namespace peers::quintara
