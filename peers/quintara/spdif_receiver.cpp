#include "peers/quintara/spdif_receiver.h"

#include <array>

#include "peers/quintara/sample_format.h"

namespace peers::quintara {

void SpdifReceiver::PushLine(std::uint64_t cells) {
    const LineDecoded d = decoder_.Decode(cells);
    if (d.biphaseError)
        ++stats_.biphaseErrors;
    PushSubframe(d.subframe);
}

void SpdifReceiver::LoseLock() {
    locked_ = false;
    frameInBlock_ = 0;
    left_.reset();
}

void SpdifReceiver::PushSubframe(const Subframe& s) {
    ++stats_.subframes;
    if (!ParityOk(s))
        ++stats_.parityErrors;
    switch (s.preamble) {
    case Preamble::Invalid:
        ++stats_.preambleErrors;
        LoseLock();
        return;
    case Preamble::B:
        if (locked_ && frameInBlock_ != 0) {
            ++stats_.blockStartErrors;
            running_[0] = running_[1] = {};
        }
        if (left_)
            ++stats_.orderErrors;
        locked_ = true;
        frameInBlock_ = 0;
        left_ = s;
        return;
    case Preamble::M:
        if (left_)
            ++stats_.orderErrors;
        if (locked_ && frameInBlock_ == 0) {
            ++stats_.blockStartErrors;
            LoseLock();
            return;
        }
        left_ = s;
        return;
    case Preamble::W:
        if (!left_) {
            ++stats_.orderErrors;
            return;
        }
        if (locked_)
            Frame(*left_, s);
        left_.reset();
        return;
    }
}

void SpdifReceiver::Frame(const Subframe& left, const Subframe& right) {
    ++stats_.frames;
    if (left.validity || right.validity)
        ++stats_.validityFrames;
    SetStatusBit(running_[0], frameInBlock_, left.channelStatus);
    SetStatusBit(running_[1], frameInBlock_, right.channelStatus);
    if (++frameInBlock_ == kChannelStatusFrames) {
        frameInBlock_ = 0;
        ++stats_.blocks;
        for (unsigned side = 0; side < 2; ++side) {
            last_[side] = running_[side];
            running_[side] = {};
        }
    }
    const std::array<std::int32_t, 2> frame{Wrap24(left.audio), Wrap24(right.audio)};
    if (sink_)
        sink_->Write(frame);
    parser_.Push(static_cast<std::uint16_t>(left.audio >> 8));
    parser_.Push(static_cast<std::uint16_t>(right.audio >> 8));
}

std::optional<ChannelStatusBlock> SpdifReceiver::ChannelStatus(unsigned side) const {
    return last_[side & 1];
}

} // namespace peers::quintara
