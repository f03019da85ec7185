// The input history of one filter stage: interleaved stereo frames (24-bit values) with room
// for 700 frames. Appending keeps the stage's last h frames in front of the new ones, so a
// kernel can reach back h frames from the first new frame without copying on every call.
#pragma once

#include "platform/kernel/wdm.h"

class StageHistory {
public:
    static constexpr ULONG kRoomFrames = 700;

    // h frames of silence as history.
    void Init(ULONG historyFrames);
    // Appends `frames` frames (at most kRoomFrames - h; more are not taken) and returns the
    // first of them; the h frames before it are the history.
    const LONG* Append(const LONG* frames, ULONG count);
    ULONG HistoryFrames() const { return history_; }
    // The most frames one call can append.
    ULONG Room() const { return kRoomFrames - history_; }

private:
    LONG data_[2 * kRoomFrames] = {};
    ULONG history_ = 0;
    ULONG fill_ = 0;
};
