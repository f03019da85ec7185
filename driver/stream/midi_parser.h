// The MIDI message parser of one input pin: received bytes wait in an input ring; the parser
// cuts them into whole messages (running status, real-time bytes, system exclusive) and puts
// one message at a time into a small output ring, from which the pin fills the KS driver's
// buffers. A long system exclusive leaves in pieces of at most the output ring's size.
// As MIDI 1.0 has it: a real-time byte inside a message is a message of its own, delivered
// before the message around it, which goes on with its data and running status untouched;
// any other status byte ends a system exclusive (its 0xF7 lost) and starts its own message.
//
// Plain data, no locks: the owner calls it under the driver-wide spin lock.
#pragma once

#include "platform/kernel/wdm.h"

class MidiParser {
public:
    static constexpr ULONG kInputBytes = 1024;
    static constexpr ULONG kOutputBytes = 64;

    enum State : UCHAR {
        kIdle = 0,          // a status byte is expected
        kCollecting = 1,    // data bytes of a message
        kComplete = 2,      // a whole message waits in the output ring
        kInSysEx = 3,       // inside a system exclusive
        kSysExComplete = 4, // the end of a system exclusive waits in the output ring
    };
    enum class Result { Ready, Empty };

    // Message kinds, in the order of the statistics counters.
    enum Kind : ULONG {
        kNoteOff,
        kNoteOn,
        kPolyPressure,
        kControlChange,
        kProgramChange,
        kChannelPressure,
        kPitchBend,
        kSysExStart,
        kTimeCode,
        kSongPosition,
        kSongSelect,
        kTuneRequest,
        kEndOfExclusive,
        kClock,
        kStart,
        kContinue,
        kStop,
        kActiveSensing,
        kSystemReset,
        kKindCount,
    };

    struct Counters {
        ULONG bytesProcessed;
        ULONG messagesCompleted;
        ULONG bytesDiscarded;
        ULONG sysExDataBytes;
        ULONG kinds[kKindCount];
    };

    // Appends bytes to the input ring as far as there is room; the number taken.
    ULONG Append(const UCHAR* bytes, ULONG count);
    // Parses until a message (or a full piece of a system exclusive) is ready in the output
    // ring, or the input ring runs dry.
    Result Run();
    // Moves up to `size` bytes of the output ring to `buffer`; the number moved. A real-time
    // byte that came inside a message goes first, alone. When the output ring empties outside
    // a system exclusive, the parser expects a status byte again.
    ULONG Take(UCHAR* buffer, ULONG size);
    State CurrentState() const { return state_; }
    ULONG InputCount() const { return inCount_; }
    // Bytes waiting to be taken (a real-time byte inside a message included).
    ULONG OutputCount() const { return outCount_ + (hasRealTime_ ? 1 : 0); }
    const Counters& Stats() const { return counters_; }
    void ClearStats() { counters_ = {}; }

private:
    bool NextByte(UCHAR* byte);
    // Each returns whether the byte was kept (appended to the output ring).
    bool Idle(UCHAR& byte); // a data byte under running status becomes the status
    bool Collecting(UCHAR byte);
    bool InSysEx(UCHAR byte);
    // A real-time byte (0xF8 and above) inside a message: kept aside as a message of its own,
    // or, undefined, ignored.
    void RealTimeInside(UCHAR byte);
    void Output(UCHAR byte);
    void DropOutput();
    void Discard() { ++counters_.bytesDiscarded; }
    void Complete(State state);

    UCHAR in_[kInputBytes] = {};
    ULONG inRead_ = 0;
    ULONG inCount_ = 0;
    UCHAR out_[kOutputBytes] = {};
    ULONG outStart_ = 0;
    ULONG outCount_ = 0;
    State state_ = kIdle;
    ULONG remaining_ = 0;
    UCHAR runningStatus_ = 0;
    UCHAR putBack_ = 0;
    bool hasPutBack_ = false;
    UCHAR realTime_ = 0; // a real-time byte that came inside a message, to go out first
    bool hasRealTime_ = false;
    Counters counters_ = {};
};
