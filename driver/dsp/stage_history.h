// The input history of one filter stage: interleaved stereo frames (24-bit values) with room
// for a fixed number of frames. Appending keeps the stage's last h frames in front of the new
// ones, so a kernel can reach back h frames from the first new frame without copying on every
// call.
#pragma once

#include "platform/kernel/wdm.h"

template <ULONG RoomFrames>
class StageHistoryOf {
public:
    static constexpr ULONG kRoomFrames = RoomFrames;

    // h frames of silence as history.
    void Init(ULONG historyFrames) {
        history_ = historyFrames < kRoomFrames ? historyFrames : kRoomFrames - 1;
        RtlZeroMemory(data_, sizeof data_);
        fill_ = history_;
    }
    // Appends `count` frames (at most Room(); more are not taken) and returns the first of
    // them; the h frames before it are the history.
    const LONG* Append(const LONG* frames, ULONG count) {
        if (count > Room())
            count = Room();
        if (fill_ + count >= kRoomFrames) {
            RtlMoveMemory(data_, data_ + 2 * (fill_ - history_), 2 * history_ * sizeof(LONG));
            fill_ = history_;
        }
        LONG* first = data_ + 2 * fill_;
        if (count > 0)
            RtlCopyMemory(first, frames, 2 * count * sizeof(LONG));
        fill_ += count;
        return first;
    }
    ULONG HistoryFrames() const { return history_; }
    // The most frames one call can append.
    ULONG Room() const { return kRoomFrames - history_; }

private:
    LONG data_[2 * kRoomFrames] = {};
    ULONG history_ = 0;
    ULONG fill_ = 0;
};

// The resampling stages' history: room for 700 frames.
using StageHistory = StageHistoryOf<700>;
