#include "driver/dsp/stage_history.h"

void StageHistory::Init(ULONG historyFrames) {
    history_ = historyFrames < kRoomFrames ? historyFrames : kRoomFrames - 1;
    RtlZeroMemory(data_, sizeof data_);
    fill_ = history_;
}

const LONG* StageHistory::Append(const LONG* frames, ULONG count) {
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
