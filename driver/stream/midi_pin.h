// A MIDI pin: the KS audio driver's end of one MIDI port, through which its buffers pass. An
// input pin parses the port's bytes into whole messages, one message (or one piece of a long
// system exclusive) per KS buffer; an output pin hands its buffers to its port, which sends
// them to the device.
//
// Everything here runs under the driver-wide spin lock.
#pragma once

#include "driver/core/list_link.h"
#include "driver/core/pool.h"
#include "driver/stream/ks_client.h"
#include "driver/stream/midi_parser.h"
#include "zentor_statistics.h"

class MidiPort;
class StatisticsWriter;

inline constexpr ULONG kTagMidi = PoolTag("Midi");

class MidiPin : public PoolAllocated {
public:
    MidiPin(KsClient* client, ULONGLONG context);
    virtual ~MidiPin() = default;
    MidiPin(const MidiPin&) = delete;
    MidiPin& operator=(const MidiPin&) = delete;

    virtual void Run() { running_ = true; }
    virtual void Reset() { running_ = false; }
    // An output pin starts sending on its port.
    virtual void Kick() {}
    // An input pin fills waiting KS buffers with what its parser has ready.
    virtual void Pump() {}

    bool Running() const { return running_; }
    MidiPort* Port() const { return port_; }
    void SetPort(MidiPort* port) { port_ = port; }

    // The held buffer, or else the KS driver's next one (null, counted, when it has none).
    ZENTOR_KS_BUFFER* Hold();
    ZENTOR_KS_BUFFER* Held() const { return held_; }
    // The held buffer goes back to the KS driver finished, or unfinished (with `bytes` as its
    // count when given); the pin holds none afterwards.
    void HandBackDone();
    void HandBackUnfinished();
    void HandBackUnfinished(ULONG bytes);

    ULONG BuffersCompleted() const { return buffersCompleted_; }
    ULONG NoBuffer() const { return noBuffer_; }

    // Its client record in the statistics snapshot, under its port `portId`; its counters are
    // zeroed when the snapshot clears them.
    virtual void AddStatistics(StatisticsWriter& writer, ULONGLONG portId);

    ListLink<MidiPin> link;       // in its port's pin list
    ListLink<MidiPin> clientLink; // in the list of the KS child that opened it

protected:
    // The record's part common to input and output pins; zeroes the two buffer counters when
    // the snapshot clears them.
    ZENTOR_STAT_MIDI_CLIENT_OUT TakeCommonStatistics(ULONGLONG portId, bool clear);

private:
    KsClient* client_;
    ULONGLONG context_;
    MidiPort* port_ = nullptr;
    bool running_ = false;
    ZENTOR_KS_BUFFER* held_ = nullptr;
    ULONG buffersCompleted_ = 0;
    ULONG noBuffer_ = 0;
};

class MidiInPin : public MidiPin {
public:
    using MidiPin::MidiPin;

    // Stops taking bytes; a held buffer goes back empty.
    void Reset() override;
    void Pump() override;
    // Bytes of the port: as many as fit into the parser's input ring (false when some were
    // lost), parsed; a message that is ready is pumped out.
    bool Receive(const UCHAR* bytes, ULONG count);

    const MidiParser& Parser() const { return parser_; }
    ULONG Overflows() const { return overflows_; }
    void AddStatistics(StatisticsWriter& writer, ULONGLONG portId) override;

private:
    MidiParser parser_;
    ULONG overflows_ = 0;
};

class MidiOutPin : public MidiPin {
public:
    using MidiPin::MidiPin;

    // Stops; when its port serves it now, its buffer goes back unfinished.
    void Reset() override;
    void Kick() override;
};
