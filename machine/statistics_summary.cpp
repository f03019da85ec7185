#include "machine/statistics_summary.h"

#include <cstring>
#include <fstream>
#include <iterator>

#include "zentor_statistics.h"

namespace machine {

bool WriteStatistics(const std::vector<UCHAR>& snapshot, const std::filesystem::path& path) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(snapshot.data()),
               static_cast<std::streamsize>(snapshot.size()));
    return static_cast<bool>(file);
}

void PrintStatisticsSummary(const std::vector<UCHAR>& snapshot, std::ostream& out) {
    if (snapshot.size() != sizeof(ZENTOR_STATISTICS)) {
        out << "Statistics: none taken\n";
        return;
    }
    ZENTOR_STATISTICS s;
    std::memcpy(&s, snapshot.data(), sizeof s);
    out << "Statistics (the driver's snapshot at the end of streaming, " << snapshot.size()
        << " bytes):\n";
    out << "  configuration generation " << s.ConfigurationGeneration << "; " << s.DevicesCount
        << " device(s), " << s.InputPortsCount << " input and " << s.OutputPortsCount
        << " output ports (" << s.InputChannelsCount << " + " << s.OutputChannelsCount
        << " halves), " << s.AsioInputsCount << " + " << s.AsioOutputsCount << " ASIO channels, "
        << s.SoundInputsCount << " + " << s.SoundOutputsCount << " sound devices, "
        << s.AsioHostsCount << " ASIO host(s) switching\n";
    for (ULONG i = 0; i < s.InStreamsCount; ++i) {
        const ZENTOR_STAT_ISO_IN_STREAM in = s.InStreams[i];
        out << "  IN stream: " << in.Common.SampleRate << " Hz, " << in.Common.DataPackets
            << " packets with frames, " << in.Common.EmptyPackets << " empty, "
            << in.Common.BuffersTransferred << " transfers, receiver state " << in.ReceiverState
            << " (2: continuous), " << in.DataBlockSequenceError << " counter jumps, "
            << in.PacketsMissing << " packets missing\n";
    }
    for (ULONG i = 0; i < s.OutStreamsCount; ++i) {
        const ZENTOR_STAT_ISO_OUT_STREAM o = s.OutStreams[i];
        out << "  OUT stream: " << o.SampleRate << " Hz, " << o.DataPackets
            << " packets with frames, " << o.EmptyPackets << " empty, " << o.BuffersTransferred
            << " transfers, " << o.IsoRequestFailed << " failed\n";
    }
    ULONG received = 0, sent = 0;
    for (ULONG i = 0; i < s.MidiInputsCount && i < std::size(s.MidiInputs); ++i)
        received += ZENTOR_STAT_MIDI_PORT(s.MidiInputs[i]).Bytes;
    for (ULONG i = 0; i < s.MidiOutputsCount && i < std::size(s.MidiOutputs); ++i)
        sent += ZENTOR_STAT_MIDI_PORT(s.MidiOutputs[i]).Bytes;
    out << "  MIDI: " << s.MidiInputsCount << " input port(s), " << received << " bytes received; "
        << s.MidiOutputsCount << " output port(s), " << sent << " bytes sent; "
        << s.MidiInClientsCount + s.MidiOutClientsCount << " pin(s) open\n";
}

} // namespace machine
