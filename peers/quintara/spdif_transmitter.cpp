#include "peers/quintara/spdif_transmitter.h"

#include <algorithm>

namespace peers::quintara {

SpdifTransmitter::SpdifTransmitter(const SpdifTransmitterConfig& config) : config_(config) {
    ConsumerStatus s = config_.status;
    s.sampleRate = config_.sampleRate;
    s.nonAudio = config_.nonPcm;
    for (unsigned side = 0; side < 2; ++side) {
        s.channel = static_cast<std::uint8_t>(side + 1);
        status_[side] = BuildConsumerStatus(s);
    }
}

void SpdifTransmitter::SetPcmSources(std::shared_ptr<ChannelSource> left,
                                     std::shared_ptr<ChannelSource> right) {
    left_ = std::move(left);
    right_ = std::move(right);
}

void SpdifTransmitter::QueueBurst(const Iec61937Burst& burst) {
    for (auto w : BurstWords(burst))
        burstWords_.push_back(w);
}

Subframe SpdifTransmitter::Make(unsigned side, std::uint64_t frame, std::uint32_t audio) const {
    const unsigned k = static_cast<unsigned>(frame % kChannelStatusFrames);
    Subframe s;
    if (side == 1)
        s.preamble = Preamble::W;
    else
        s.preamble = k == 0 || blockStartFaults_.count(frame) ? Preamble::B : Preamble::M;
    s.audio = audio & 0xFFFFFF;
    s.validity = config_.validity;
    s.channelStatus = StatusBit(status_[side], k);
    SetParity(s);
    if (side == 0 && parityFaults_.count(frame))
        s.parity = !s.parity;
    return s;
}

void SpdifTransmitter::ProduceSubframes(std::size_t frames, std::vector<Subframe>& out) {
    if (!config_.nonPcm) {
        scratchL_.resize(frames);
        scratchR_.resize(frames);
        auto render = [&](const std::shared_ptr<ChannelSource>& src, std::vector<std::int32_t>& v) {
            if (src)
                src->Render(frame_, config_.sampleRate, v);
            else
                std::fill(v.begin(), v.end(), 0);
        };
        render(left_, scratchL_);
        render(right_, scratchR_);
    }
    for (std::size_t i = 0; i < frames; ++i, ++frame_) {
        std::uint32_t l = 0, r = 0;
        if (config_.nonPcm) {
            for (std::uint32_t* word : {&l, &r}) {
                if (!burstWords_.empty()) {
                    *word = static_cast<std::uint32_t>(burstWords_.front()) << 8;
                    burstWords_.pop_front();
                }
            }
        } else {
            l = static_cast<std::uint32_t>(scratchL_[i]);
            r = static_cast<std::uint32_t>(scratchR_[i]);
        }
        out.push_back(Make(0, frame_, l));
        out.push_back(Make(1, frame_, r));
    }
}

void SpdifTransmitter::Skip(std::uint64_t frames) {
    if (config_.nonPcm) {
        const std::uint64_t words = std::min<std::uint64_t>(2 * frames, burstWords_.size());
        burstWords_.erase(burstWords_.begin(),
                          burstWords_.begin() + static_cast<std::ptrdiff_t>(words));
    }
    frame_ += frames;
}

void SpdifTransmitter::Produce(std::size_t frames, std::vector<std::uint64_t>& line) {
    scratchSubframes_.clear();
    ProduceSubframes(frames, scratchSubframes_);
    for (const auto& s : scratchSubframes_)
        line.push_back(encoder_.Encode(s));
}

} // namespace peers::quintara
