// The statistics snapshot of ZENTOR_IOCTL_GET_STATISTICS: a header and 17 counted sections of
// fixed-size records, one section per kind of driver object. Each record names its object and
// its parent by opaque 64-bit identifiers, so a reader rebuilds the object tree from the
// snapshot alone. Little-endian and packed; strings are zero-terminated UTF-16, cut to their
// field.
#pragma once

#include <cstddef>

#include "platform/base/wintypes.h"

#pragma pack(push, 1)

#define ZENTOR_STAT_NAME_CHARS 42
#define ZENTOR_STAT_SERIAL_CHARS 20
#define ZENTOR_STAT_NO_MEASUREMENT (-1)

struct ZENTOR_STAT_DEVICE {
    ULONGLONG DeviceId;
    ULONG VendorId;
    ULONG ProductId;
    ULONG ReleaseNumber;
    ULONG BoardId;
    WCHAR Serial[ZENTOR_STAT_SERIAL_CHARS];
    ULONG FirmwareStage;
    UCHAR FirmwareMajor;
    UCHAR FirmwareMinor;
    UCHAR FirmwareBuild;
    UCHAR FirmwareProtocol;
    ULONG FpgaDesign;
    ULONG FpgaCustomer;
    ULONG HighSpeed;
    ULONG MidiInBytesDiscarded;
};
static_assert(sizeof(ZENTOR_STAT_DEVICE) == 88);
static_assert(offsetof(ZENTOR_STAT_DEVICE, FirmwareStage) == 64);

// The common part of both stream records (the OUT record is this part alone).
struct ZENTOR_STAT_ISO_OUT_STREAM {
    ULONGLONG DeviceId;
    ULONG SampleRate;
    ULONG DataPackets;
    ULONG EmptyPackets;
    ULONG BuffersTransferred;
    LONG BuffersPending;
    ULONG BuffersTotal;
    ULONG FramesPerBuffer;
    ULONG DataBlockSize;
    ULONG MaxIsoPacketSize;
    ULONG IsoRequestFailed;
    ULONG LastIrpStatus;
    ULONG LastUrbStatus;
    ULONG LastUrbPacketStatus;
    // Measurements: ZENTOR_STAT_NO_MEASUREMENT.
    LONG MinPacketSize;
    LONG MaxPacketSize;
    LONG MinDataBlocksPerPacket;
    LONG MaxDataBlocksPerPacket;
    LONG MinCallbackInterval;
    LONG MaxCallbackInterval;
    LONG CurrentCallbackInterval;
    LONG MinRunTime;
    LONG MaxRunTime;
};
static_assert(sizeof(ZENTOR_STAT_ISO_OUT_STREAM) == 96);
static_assert(offsetof(ZENTOR_STAT_ISO_OUT_STREAM, MinPacketSize) == 60);

struct ZENTOR_STAT_ISO_IN_STREAM {
    ZENTOR_STAT_ISO_OUT_STREAM Common;
    ULONG ReceiverState; // 0 stopped, 1 started or disturbed, 2 continuous
    ULONG PacketsMissing;
    ULONG DataBlockSequenceError;
    ULONG PacketHeaderInvalid;
    ULONG HwOutFifoOverrun;
    ULONG HwOutFifoUnderrun;
    ULONG HwOutFifoEmpty;
    ULONG HwInSpdifOverrun;
    ULONG HwInFifoFull;
};
static_assert(sizeof(ZENTOR_STAT_ISO_IN_STREAM) == 132);

struct ZENTOR_STAT_SPDIF_DEFRAMER {
    ULONGLONG PortId;
    ULONGLONG DeviceId;
    UCHAR Counters[92]; // the deframer's counter block
};
static_assert(sizeof(ZENTOR_STAT_SPDIF_DEFRAMER) == 108);

struct ZENTOR_STAT_PORT_CHANNEL {
    ULONGLONG ChannelId;
    ULONGLONG PortId;
    ULONGLONG DeviceId;
    ULONG Input;
    ULONG DataBlockOffset;
    ULONG Side;
    ULONG AsioLinked;
    ULONG SoundDeviceAttached;
};
static_assert(sizeof(ZENTOR_STAT_PORT_CHANNEL) == 44);

struct ZENTOR_STAT_HW_PORT {
    ULONGLONG PortId;
    ULONGLONG DeviceId;
    ULONG Input;
    ULONG ChannelCount;
    ULONG PortType;
    ULONG PortNumber;
};
static_assert(sizeof(ZENTOR_STAT_HW_PORT) == 32);

struct ZENTOR_STAT_ASIO_CHANNEL {
    ULONGLONG ChannelId;
    ULONGLONG DeviceId;
    ULONG Input;
    ULONG Linked;
    WCHAR Name[ZENTOR_STAT_NAME_CHARS];
};
static_assert(sizeof(ZENTOR_STAT_ASIO_CHANNEL) == 108);

struct ZENTOR_STAT_SOUND_DEVICE {
    ULONGLONG SoundDeviceId;
    ULONGLONG DeviceId;
    ULONG Capture;
    ULONG Linked;
    WCHAR Name[ZENTOR_STAT_NAME_CHARS];
    ULONG Channels;
    ULONG Reserved;
    ULONG BuffersProcessed;
    ULONG NoBuffer;
};
static_assert(sizeof(ZENTOR_STAT_SOUND_DEVICE) == 124);

struct ZENTOR_STAT_MIDI_PORT {
    ULONGLONG PortId;
    ULONGLONG DeviceId;
    ULONG Index;
    ULONG UsageCount;
    ULONG Bytes; // received (input) or sent (output)
};
static_assert(sizeof(ZENTOR_STAT_MIDI_PORT) == 28);

struct ZENTOR_STAT_MIDI_CLIENT_OUT {
    ULONGLONG PortId;
    ULONG BuffersProcessed;
    ULONG NoBuffer;
};
static_assert(sizeof(ZENTOR_STAT_MIDI_CLIENT_OUT) == 16);

#define ZENTOR_STAT_MIDI_KINDS 19

// The parser's counter block of an input pin. Kinds in this order: note off, note on,
// polyphonic pressure, control change, program change, channel pressure, pitch bend, system
// exclusive start, time code, song position, song select, tune request, end of exclusive,
// clock, start, continue, stop, active sensing, system reset.
struct ZENTOR_STAT_MIDI_PARSER {
    ULONG MessagesParsed;
    ULONG BytesParsed;
    ULONG SysExBytes;
    ULONG Kinds[ZENTOR_STAT_MIDI_KINDS];
    ULONG InvalidBytes;
    ULONG InputOverruns; // times received bytes did not all fit into the pin's input ring
};
static_assert(sizeof(ZENTOR_STAT_MIDI_PARSER) == 96);

struct ZENTOR_STAT_MIDI_CLIENT_IN {
    ZENTOR_STAT_MIDI_CLIENT_OUT Common;
    ZENTOR_STAT_MIDI_PARSER Parser;
};
static_assert(sizeof(ZENTOR_STAT_MIDI_CLIENT_IN) == 112);
static_assert(offsetof(ZENTOR_STAT_MIDI_CLIENT_IN, Parser) == 16);
static_assert(offsetof(ZENTOR_STAT_MIDI_PARSER, InvalidBytes) == 88);

struct ZENTOR_STAT_ASIO_HOST {
    ULONG InputChannels;
    ULONG OutputChannels;
    ULONG Running;
    ULONG BufferSwitches;
    ULONG BufferFrames;
    ULONG BufferMicroseconds;
    LONG Priority;
    ULONG MissedSwitches;
    ULONG LostSwitches;
    LONG ShortestIntervalUs;
    LONG LongestIntervalUs;
    LONG LastIntervalUs;
};
static_assert(sizeof(ZENTOR_STAT_ASIO_HOST) == 48);

// A counted section of `Slots` records.
#define ZENTOR_STAT_SECTION(Record, Slots, Name)                                                   \
    ULONG Name##Count;                                                                             \
    Record Name[Slots]

struct ZENTOR_STATISTICS {
    ULONG ConfigurationGeneration;
    ULONG Reserved;
    ZENTOR_STAT_SECTION(ZENTOR_STAT_DEVICE, 4, Devices);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_ISO_IN_STREAM, 4, InStreams);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_ISO_OUT_STREAM, 4, OutStreams);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_SPDIF_DEFRAMER, 4, Deframers);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_PORT_CHANNEL, 64, InputChannels);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_PORT_CHANNEL, 64, OutputChannels);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_HW_PORT, 32, InputPorts);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_HW_PORT, 32, OutputPorts);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_ASIO_CHANNEL, 64, AsioInputs);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_ASIO_CHANNEL, 64, AsioOutputs);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_SOUND_DEVICE, 48, SoundInputs);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_SOUND_DEVICE, 48, SoundOutputs);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_MIDI_PORT, 4, MidiInputs);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_MIDI_PORT, 4, MidiOutputs);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_MIDI_CLIENT_IN, 8, MidiInClients);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_MIDI_CLIENT_OUT, 8, MidiOutClients);
    ZENTOR_STAT_SECTION(ZENTOR_STAT_ASIO_HOST, 4, AsioHosts);
};
static_assert(sizeof(ZENTOR_STATISTICS) == 36620);
static_assert(offsetof(ZENTOR_STATISTICS, DevicesCount) == 0x0008);
static_assert(offsetof(ZENTOR_STATISTICS, InStreamsCount) == 0x016C);
static_assert(offsetof(ZENTOR_STATISTICS, OutStreamsCount) == 0x0380);
static_assert(offsetof(ZENTOR_STATISTICS, DeframersCount) == 0x0504);
static_assert(offsetof(ZENTOR_STATISTICS, InputChannelsCount) == 0x06B8);
static_assert(offsetof(ZENTOR_STATISTICS, OutputChannelsCount) == 0x11BC);
static_assert(offsetof(ZENTOR_STATISTICS, InputPortsCount) == 0x1CC0);
static_assert(offsetof(ZENTOR_STATISTICS, OutputPortsCount) == 0x20C4);
static_assert(offsetof(ZENTOR_STATISTICS, AsioInputsCount) == 0x24C8);
static_assert(offsetof(ZENTOR_STATISTICS, AsioOutputsCount) == 0x3FCC);
static_assert(offsetof(ZENTOR_STATISTICS, SoundInputsCount) == 0x5AD0);
static_assert(offsetof(ZENTOR_STATISTICS, SoundOutputsCount) == 0x7214);
static_assert(offsetof(ZENTOR_STATISTICS, MidiInputsCount) == 0x8958);
static_assert(offsetof(ZENTOR_STATISTICS, MidiOutputsCount) == 0x89CC);
static_assert(offsetof(ZENTOR_STATISTICS, MidiInClientsCount) == 0x8A40);
static_assert(offsetof(ZENTOR_STATISTICS, MidiOutClientsCount) == 0x8DC4);
static_assert(offsetof(ZENTOR_STATISTICS, AsioHostsCount) == 0x8E48);

#pragma pack(pop)
