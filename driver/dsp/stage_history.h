// The input history of one filter stage: interleaved stereo frames (24-bit values) with room
// for a fixed number of frames. Appending keeps the stage's last h frames in front of the new
// ones, so a kernel can reach back h frames from the first new frame without copying on every
// call.
#pragma once

#include "platform/kernel/wdm.h"

// What one append took: where its first frame went (the history's h frames lie before it)
// and how many frames it took, which is what a kernel may read from there.
struct HistoryWindow {
    const LONG* first;
    ULONG frames;
};

template <ULONG RoomFrames>
class StageHistoryOf {
public:
    static constexpr ULONG kRoomFrames = RoomFrames;

    // h frames of silence as history; with an offset, silence as AppendOffset stores it.
    void Init(ULONG historyFrames, ULONG offset = 0) {
        history_ = historyFrames < kRoomFrames ? historyFrames : kRoomFrames - 1;
        RtlZeroMemory(data_, sizeof data_);
        for (ULONG i = 0; offset != 0 && i < 2 * history_; ++i)
            data_[i] = static_cast<LONG>(offset);
        fill_ = history_;
    }
    // Appends `count` frames, at most Room() of them: the window says how many were taken,
    // and a caller runs its kernel over that many, never over `count`.
    HistoryWindow Append(const LONG* frames, ULONG count) {
        LONG* first = Take(&count);
        if (count > 0)
            RtlCopyMemory(first, frames, 2 * count * sizeof(LONG));
        return {first, count};
    }
    // As Append, each word stored plus `offset` (wrapping at 32 bits): a history that keeps
    // another's frames alike in the form a kernel reads them.
    HistoryWindow AppendOffset(const LONG* frames, ULONG count, ULONG offset) {
        LONG* first = Take(&count);
        for (ULONG i = 0; i < 2 * count; ++i)
            first[i] = static_cast<LONG>(static_cast<ULONG>(frames[i]) + offset);
        return {first, count};
    }
    ULONG HistoryFrames() const { return history_; }
    // The most frames one call can append.
    ULONG Room() const { return kRoomFrames - history_; }

private:
    // Room for `count` frames (at most Room()) after the history; returns where they go.
    LONG* Take(ULONG* count) {
        if (*count > Room())
            *count = Room();
        if (fill_ + *count >= kRoomFrames) {
            RtlMoveMemory(data_, data_ + 2 * (fill_ - history_), 2 * history_ * sizeof(LONG));
            fill_ = history_;
        }
        LONG* first = data_ + 2 * fill_;
        fill_ += *count;
        return first;
    }

    LONG data_[2 * kRoomFrames] = {};
    ULONG history_ = 0;
    ULONG fill_ = 0;
};

// The resampling stages' history: room for 700 frames.
using StageHistory = StageHistoryOf<700>;
