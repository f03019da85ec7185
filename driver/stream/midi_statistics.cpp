// The MIDI ports' records in the statistics snapshot: each port, then a client record for each
// pin on it. Under the driver-wide spin lock.
#include "driver/control/statistics_writer.h"
#include "driver/stream/midi_port_set.h"

ZENTOR_STAT_MIDI_CLIENT_OUT MidiPin::TakeCommonStatistics(ULONGLONG portId, bool clear) {
    ZENTOR_STAT_MIDI_CLIENT_OUT record{};
    record.PortId = portId;
    record.BuffersProcessed = buffersCompleted_;
    record.NoBuffer = noBuffer_;
    if (clear)
        buffersCompleted_ = noBuffer_ = 0;
    return record;
}

void MidiPin::AddStatistics(StatisticsWriter& writer, ULONGLONG portId) {
    ZENTOR_STAT_MIDI_CLIENT_OUT record = TakeCommonStatistics(portId, writer.Clear());
    record.NoBuffer = 0; // an output pin is never short of a buffer to fill
    QX_STAT_PUT(writer, MidiOutClients, record);
}

void MidiInPin::AddStatistics(StatisticsWriter& writer, ULONGLONG portId) {
    ZENTOR_STAT_MIDI_CLIENT_IN record{};
    record.Common = TakeCommonStatistics(portId, writer.Clear());
    const MidiParser::Counters& counters = parser_.Stats();
    ZENTOR_STAT_MIDI_PARSER& parser = record.Parser;
    parser.MessagesParsed = counters.messagesCompleted;
    parser.BytesParsed = counters.bytesProcessed;
    parser.SysExBytes = counters.sysExDataBytes;
    static_assert(ZENTOR_STAT_MIDI_KINDS == MidiParser::kKindCount);
    for (ULONG kind = 0; kind < MidiParser::kKindCount; ++kind)
        parser.Kinds[kind] = counters.kinds[kind];
    parser.InvalidBytes = counters.bytesDiscarded;
    parser.InputOverruns = overflows_;
    // A client left out of a full section keeps its parser counters.
    if (QX_STAT_PUT(writer, MidiInClients, record) && writer.Clear()) {
        parser_.ClearStats();
        overflows_ = 0;
    }
}

void MidiPort::AddStatistics(StatisticsWriter& writer, ULONGLONG deviceId) {
    ZENTOR_STAT_MIDI_PORT record{};
    record.PortId = handle_;
    record.DeviceId = deviceId;
    record.Index = index_;
    for (MidiPin* pin = NextPin(nullptr); pin != nullptr; pin = NextPin(pin))
        ++record.UsageCount;
    record.Bytes = byteCount_;
    if (input_)
        QX_STAT_PUT(writer, MidiInputs, record);
    else
        QX_STAT_PUT(writer, MidiOutputs, record);
    for (MidiPin* pin = NextPin(nullptr); pin != nullptr; pin = NextPin(pin))
        pin->AddStatistics(writer, handle_);
    if (writer.Clear())
        byteCount_ = 0;
}

void MidiPortSet::AddStatistics(StatisticsWriter& writer, ULONGLONG deviceId) {
    for (MidiPort* port = Next(nullptr); port != nullptr; port = Next(port))
        port->AddStatistics(writer, deviceId);
}
