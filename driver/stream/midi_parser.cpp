#include "driver/stream/midi_parser.h"

namespace {

constexpr bool IsStatus(UCHAR byte) {
    return byte >= 0x80;
}

// System real-time bytes may come anywhere, even between the bytes of another message.
constexpr bool IsRealTime(UCHAR byte) {
    return byte >= 0xF8;
}

// Data bytes a channel message carries after its status byte.
constexpr ULONG ChannelDataBytes(UCHAR status) {
    const UCHAR kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// The statistics kind of a status byte, or kKindCount for the undefined ones.
constexpr ULONG KindOf(UCHAR status) {
    if (status < 0xF0)
        return (status >> 4) - 8; // note off .. pitch bend
    switch (status) {
    case 0xF0:
        return MidiParser::kSysExStart;
    case 0xF1:
        return MidiParser::kTimeCode;
    case 0xF2:
        return MidiParser::kSongPosition;
    case 0xF3:
        return MidiParser::kSongSelect;
    case 0xF6:
        return MidiParser::kTuneRequest;
    case 0xF7:
        return MidiParser::kEndOfExclusive;
    case 0xF8:
        return MidiParser::kClock;
    case 0xFA:
        return MidiParser::kStart;
    case 0xFB:
        return MidiParser::kContinue;
    case 0xFC:
        return MidiParser::kStop;
    case 0xFE:
        return MidiParser::kActiveSensing;
    case 0xFF:
        return MidiParser::kSystemReset;
    default:
        return MidiParser::kKindCount;
    }
}

} // namespace

ULONG MidiParser::Append(const UCHAR* bytes, ULONG count) {
    ULONG taken = 0;
    while (taken < count && inCount_ < kInputBytes) {
        in_[(inRead_ + inCount_) % kInputBytes] = bytes[taken++];
        ++inCount_;
    }
    return taken;
}

bool MidiParser::NextByte(UCHAR* byte) {
    if (hasPutBack_) {
        hasPutBack_ = false;
        *byte = putBack_;
        return true;
    }
    if (inCount_ == 0)
        return false;
    *byte = in_[inRead_];
    inRead_ = (inRead_ + 1) % kInputBytes;
    --inCount_;
    return true;
}

MidiParser::Result MidiParser::Run() {
    for (;;) {
        if (hasRealTime_ || state_ == kComplete || state_ == kSysExComplete ||
            outCount_ == kOutputBytes)
            return Result::Ready;
        UCHAR byte = 0;
        if (!NextByte(&byte))
            return Result::Empty;
        ++counters_.bytesProcessed;
        bool kept = false;
        switch (state_) {
        case kIdle:
            kept = Idle(byte);
            break;
        case kCollecting:
            kept = Collecting(byte);
            break;
        default:
            kept = InSysEx(byte);
            break;
        }
        if (kept)
            Output(byte);
    }
}

bool MidiParser::Idle(UCHAR& byte) {
    if (!IsStatus(byte)) {
        if (runningStatus_ == 0) {
            Discard();
            return false;
        }
        // Running status: the data byte follows the status byte it stands for.
        putBack_ = byte;
        hasPutBack_ = true;
        byte = runningStatus_;
    }
    const ULONG kind = KindOf(byte);
    if (byte < 0xF0) {
        runningStatus_ = byte;
        remaining_ = ChannelDataBytes(byte);
        state_ = kCollecting;
    } else {
        if (byte <= 0xF7)
            runningStatus_ = 0;
        switch (byte) {
        case 0xF0:
            state_ = kInSysEx;
            break;
        case 0xF1:
        case 0xF3:
            remaining_ = 1;
            state_ = kCollecting;
            break;
        case 0xF2:
            remaining_ = 2;
            state_ = kCollecting;
            break;
        case 0xF7:
            Discard();
            return false;
        case 0xF4:
        case 0xF5:
        case 0xF9:
        case 0xFD:
            Discard();
            DropOutput();
            return false;
        default: // tune request and the real-time messages stand alone
            Output(byte);
            if (kind < kKindCount)
                ++counters_.kinds[kind];
            Complete(kComplete);
            return false;
        }
    }
    if (kind < kKindCount)
        ++counters_.kinds[kind];
    return true;
}

bool MidiParser::Collecting(UCHAR byte) {
    if (IsRealTime(byte)) {
        RealTimeInside(byte);
        return false;
    }
    if (IsStatus(byte)) {
        // The message was cut short: drop it and start again with this byte.
        Discard();
        DropOutput();
        putBack_ = byte;
        hasPutBack_ = true;
        return false;
    }
    if (--remaining_ == 0) {
        Output(byte);
        Complete(kComplete);
        return false;
    }
    return true;
}

bool MidiParser::InSysEx(UCHAR byte) {
    if (!IsStatus(byte)) {
        ++counters_.sysExDataBytes;
        return true;
    }
    if (byte == 0xF7) {
        ++counters_.kinds[kEndOfExclusive];
        Output(byte);
        Complete(kSysExComplete);
        return false;
    }
    if (IsRealTime(byte)) {
        Discard(); // a real-time byte inside a system exclusive is dropped
        return false;
    }
    // Any other status byte ends the system exclusive (its 0xF7 was lost) and is taken as the
    // status of the next message.
    putBack_ = byte;
    hasPutBack_ = true;
    if (outCount_ > 0)
        Complete(kSysExComplete);
    else
        state_ = kIdle; // its bytes so far have all gone out
    return false;
}

void MidiParser::RealTimeInside(UCHAR byte) {
    const ULONG kind = KindOf(byte);
    if (kind == kKindCount) {
        Discard(); // undefined: ignored, the message around it goes on
        return;
    }
    realTime_ = byte;
    hasRealTime_ = true;
    ++counters_.kinds[kind];
    ++counters_.messagesCompleted;
}

void MidiParser::Output(UCHAR byte) {
    if (outCount_ == kOutputBytes)
        return;
    out_[(outStart_ + outCount_) % kOutputBytes] = byte;
    ++outCount_;
}

void MidiParser::DropOutput() {
    outStart_ = 0;
    outCount_ = 0;
    state_ = kIdle;
    remaining_ = 0;
}

void MidiParser::Complete(State state) {
    state_ = state;
    remaining_ = 0;
    ++counters_.messagesCompleted;
}

ULONG MidiParser::Take(UCHAR* buffer, ULONG size) {
    if (hasRealTime_) {
        // Alone, before the message it came inside (which stays as it is).
        if (size == 0)
            return 0;
        buffer[0] = realTime_;
        hasRealTime_ = false;
        return 1;
    }
    ULONG moved = 0;
    while (moved < size && outCount_ > 0) {
        buffer[moved++] = out_[outStart_];
        outStart_ = (outStart_ + 1) % kOutputBytes;
        --outCount_;
    }
    if (outCount_ == 0) {
        outStart_ = 0;
        if (state_ != kInSysEx)
            state_ = kIdle;
    }
    return moved;
}
