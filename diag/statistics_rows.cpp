#include "diag/statistics_rows.h"

#include <string>

namespace {

// Appends rows over one record: each counter at its byte offset in the record.
class Rows {
public:
    Rows(ListItemContainer& rows, const void* record)
        : rows_(rows), base_(static_cast<const UCHAR*>(record)) {}

    Rows& Separator() {
        rows_.Append(ListItemEmpty::NewSeparator());
        return *this;
    }
    Rows& U32(const WCHAR* name, size_t at, const WCHAR* format = u"%u", bool error = false,
              const WCHAR* description = u"") {
        return Add<ListItemIntT<ULONG>>(name, at, format, error, description);
    }
    Rows& I32(const WCHAR* name, size_t at, const WCHAR* format = u"%d", bool error = false) {
        return Add<ListItemIntT<LONG>>(name, at, format, error, u"");
    }
    // A measurement: "n/a" while the driver reports none (a negative value).
    Rows& Measured(const WCHAR* name, size_t at, const WCHAR* format) {
        return Add<ListItemIntT<LONG, true>>(name, at, format, false, u"");
    }
    Rows& Byte(const WCHAR* name, size_t at, const WCHAR* format = u"%u") {
        return Add<ListItemIntT<UCHAR>>(name, at, format, false, u"");
    }
    Rows& Share(const WCHAR* name, size_t at) {
        return Add<ListItemPercentageT<ULONG>>(name, at, u"%s%u.%02u%%", false, u"");
    }
    Rows& Offset(const WCHAR* name, size_t at) {
        return Add<ListItemPercentageT<LONG>>(name, at, u"%s%d.%02d ppm", false, u"");
    }
    Rows& Version(const WCHAR* name, size_t at) {
        rows_.Append(std::make_unique<ListItemVersionStrT>(Named(name).c_str(), u"", u"%u.%u.%u",
                                                           ListItem::kInformation, base_ + at,
                                                           base_ + at + 1, base_ + at + 2));
        return *this;
    }
    Rows& Bool(const WCHAR* name, size_t at) {
        rows_.Append(std::make_unique<ListItemBoolT>(Named(name).c_str(), u"", u"%s",
                                                     ListItem::kInformation, base_ + at));
        return *this;
    }
    Rows& String(const WCHAR* name, size_t at, size_t chars) {
        rows_.Append(std::make_unique<ListItemWStr>(Named(name).c_str(), u"", u"%s",
                                                    ListItem::kInformation, base_ + at, chars));
        return *this;
    }

private:
    static std::u16string Named(const WCHAR* name) { return std::u16string(u" ") + name; }
    template <class Row>
    Rows& Add(const WCHAR* name, size_t at, const WCHAR* format, bool error,
              const WCHAR* description) {
        rows_.Append(std::make_unique<Row>(Named(name).c_str(), description, format,
                                           error ? ListItem::kErrorCounter : ListItem::kInformation,
                                           ListItem::kHighlight, base_ + at));
        return *this;
    }

    ListItemContainer& rows_;
    const UCHAR* base_;
};

constexpr bool kError = true;

} // namespace

void AppendDeviceRows(ListItemContainer& rows, const void* record) {
    Rows(rows, record)
        .Separator()
        .U32(u"USB Vendor ID", 8, u"0x%04X")
        .U32(u"USB Product ID", 12, u"0x%04X")
        .U32(u"USB Revision ID", 16, u"0x%04X")
        .U32(u"Board ID", 20, u"0x%08X")
        .U32(u"Firmware Type", 64)
        .Version(u"Firmware Version", 68)
        .Byte(u"Firmware Protocol Version", 71)
        .U32(u"FPGA Design and Version ID", 72, u"0x%02X")
        .U32(u"FPGA Customer ID", 76, u"0x%02X")
        .Bool(u"Connected to High-speed Port", 80)
        .Separator()
        .U32(u"Midi IN Bytes Discarded", 84, u"%u", kError);
}

void AppendIsoStreamRows(ListItemContainer& rows, const void* record) {
    Rows(rows, record)
        .Separator()
        .U32(u"DataPackets", 12)
        .U32(u"EmptyPackets", 16)
        .U32(u"BuffersTransferred", 20)
        .I32(u"BuffersPending", 24)
        .Separator()
        .U32(u"Sampling Frequency", 8, u"%u Hz")
        .U32(u"BuffersTotal", 28)
        .U32(u"FramesPerBuffer", 32)
        .U32(u"DataBlockSize (dwords)", 36)
        .U32(u"MaxIsoPacketSize (bytes)", 40)
        .Separator()
        .U32(u"IsoRequestFailed", 44, u"%u", kError)
        .U32(u"LastIrpStatus", 48, u"0x%08X", kError)
        .U32(u"LastUrbStatus", 52, u"0x%08X", kError)
        .U32(u"LastUrbPacketStatus", 56, u"0x%08X", kError)
        .Separator()
        .Measured(u"MinDataBlocksPerPacket", 68, u"%d")
        .Measured(u"MaxDataBlocksPerPacket", 72, u"%d")
        .Measured(u"MinPacketSize (bytes)", 60, u"%d")
        .Measured(u"MaxPacketSize (bytes)", 64, u"%d")
        .Separator()
        .Measured(u"MinCallbackInterval", 76, u"%d us")
        .Measured(u"MaxCallbackInterval", 80, u"%d us")
        .Measured(u"CurrentCallbackInterval", 84, u"%d us")
        .Separator()
        .Measured(u"MinRunTime", 88, u"%d us")
        .Measured(u"MaxRunTime", 92, u"%d us");
}

void AppendIsoStreamInRows(ListItemContainer& rows, const void* record) {
    AppendIsoStreamRows(rows, record);
    Rows(rows, record)
        .Separator()
        .U32(u"ReceiverState", 96)
        .Separator()
        .U32(u"PacketsMissing", 100, u"%u", kError)
        .U32(u"DataBlockSequenceError", 104, u"%u", kError)
        .U32(u"PacketHeaderInvalid", 108, u"%u", kError)
        .U32(u"HwOutFifoOverrun", 112, u"%u", kError)
        .U32(u"HwOutFifoUnderrun", 116, u"%u", kError)
        .U32(u"HwOutFifoEmpty", 120, u"%u", kError)
        .U32(u"HwInSpdifOverrun", 124, u"%u", kError)
        .U32(u"HwInFifoFull", 128, u"%u", kError);
}

// Offsets within the deframer's counter block (the record's offsets less 16).
void AppendSpdifDeframerRows(ListItemContainer& rows, const void* counters) {
    Rows(rows, counters)
        .Separator()
        .U32(u"Current State", 20, u"%u", false,
             u"SPDIF deframer state: 0=TrySync, 1=InSync, 2=NonPCM, 3=PCMLocked")
        .Separator()
        .U32(u"Number of Input Samples", 0)
        .U32(u"SPDIF Blocks parsed", 4)
        .U32(u"unexpected start frames", 8)
        .U32(u"Sync lost", 56, u"%u", kError)
        .U32(u"input FIFO full", 76, u"%u", kError)
        .U32(u"invalid Preamble", 80, u"%u", kError)
        .U32(u"parity Error", 84, u"%u", kError)
        .U32(u"frame number mismatch", 88, u"%u", kError)
        .Separator()
        .U32(u"ProcessData calls", 12)
        .Separator()
        .U32(u"Detected Sample Rate", 16)
        .U32(u"Sample Rate change detected", 52)
        .Separator()
        .Share(u"fill level of Output FIFO", 24)
        .Share(u"fill level of Output FIFO Minimum", 28)
        .Share(u"fill level of Output FIFO Maximum", 32)
        .U32(u"Size of Output FIFO in Samples", 36)
        .U32(u"fill level of Output FIFO in Samples", 40)
        .U32(u"fill level of Output FIFO in Samples Minimum", 44)
        .U32(u"fill level of Output FIFO in Samples Maximum", 48)
        .Offset(u"Current Clock Offset of the SRC (ppm)", 64)
        .I32(u"Current Clock Offset of the SRC, (2^-30) units", 60)
        .U32(u"Output FIFO empty", 68, u"%u", kError)
        .U32(u"Output FIFO full", 72, u"%u", kError);
}

void AppendHwPortRows(ListItemContainer& rows, const void* record) {
    Rows(rows, record)
        .Separator()
        .U32(u"Channel Count", 20)
        .U32(u"Port Type", 24)
        .U32(u"Port Number", 28);
}

void AppendPortChannelRows(ListItemContainer& rows, const void* record) {
    Rows(rows, record)
        .Separator()
        .U32(u"Data Block Offset", 28)
        .U32(u"Channel Position", 32)
        .U32(u"ASIO Channel connected", 36)
        .U32(u"Sound Device connected", 40);
}

void AppendAsioChannelRows(ListItemContainer& rows, const void* record) {
    Rows(rows, record)
        .Separator()
        .U32(u"is Connected", 20)
        .String(u"ASIO Channel Name", 24, ZENTOR_STAT_NAME_CHARS);
}

void AppendSoundDeviceRows(ListItemContainer& rows, const void* record) {
    Rows(rows, record)
        .Separator()
        .U32(u"is Connected", 20)
        .String(u"Sound Device Name", 24, ZENTOR_STAT_NAME_CHARS)
        .U32(u"Buffers Processed", 116)
        .U32(u"No Buffer", 120, u"%u", kError);
}

void AppendMidiPortInRows(ListItemContainer& rows, const void* record) {
    Rows(rows, record)
        .Separator()
        .U32(u"Index", 16)
        .U32(u"Usage Count", 20)
        .U32(u"Number of received Midi bytes", 24);
}

void AppendMidiPortOutRows(ListItemContainer& rows, const void* record) {
    Rows(rows, record)
        .Separator()
        .U32(u"Index", 16)
        .U32(u"Usage Count", 20)
        .U32(u"Number of processed Midi bytes", 24);
}

void AppendMidiClientInRows(ListItemContainer& rows, const void* record) {
    static constexpr const WCHAR* kChannelKinds[] = {
        u"Note Off",       u"Note On",          u"Polyphon Pressure", u"Control Change",
        u"Program Change", u"Channel Pressure", u"Pitch Bend"};
    static constexpr const WCHAR* kSystemKinds[] = {u"System Exclusive Start",
                                                    u"MIDI Time Code",
                                                    u"Song Position Pointer",
                                                    u"Song Select",
                                                    u"Tune Request",
                                                    u"System Exclusive End",
                                                    u"Timing Clock",
                                                    u"Start",
                                                    u"Continue",
                                                    u"Stop",
                                                    u"Active Sensing",
                                                    u"System Reset"};
    Rows r(rows, record);
    r.Separator()
        .U32(u"KS Buffer processed", 8)
        .U32(u"No buffer from KS", 12)
        .Separator()
        .U32(u"Midi messages parsed", 16)
        .U32(u"Midi bytes parsed", 20)
        .U32(u"SysEx bytes", 24)
        .Separator();
    size_t at = 28;
    for (const WCHAR* kind : kChannelKinds) {
        r.U32(kind, at);
        at += 4;
    }
    r.Separator();
    for (const WCHAR* kind : kSystemKinds) {
        r.U32(kind, at);
        at += 4;
    }
    r.Separator()
        .U32(u"Invalid Midi Bytes", 104, u"%u", kError)
        .U32(u"Input Buffer Overrun", 108, u"%u", kError);
}

void AppendMidiClientOutRows(ListItemContainer& rows, const void* record) {
    Rows(rows, record).Separator().U32(u"KS Buffer processed", 8).U32(u"No buffer from KS", 12);
}

void AppendAsioHostRows(ListItemContainer& rows, const void* record) {
    Rows(rows, record)
        .Separator()
        .U32(u"InChannelsAcquired", 0)
        .U32(u"OutChannelsAcquired", 4)
        .Bool(u"ChannelsEnabled", 8)
        .U32(u"BufferSwitch Events", 12)
        .U32(u"CurrentSwitchInterval in samples", 16, u"%u samples")
        .U32(u"CurrentSwitchInterval in microseconds", 20, u"%u us")
        .I32(u"WorkerThreadPriority", 24)
        .Separator()
        .U32(u"ThreadMissedEvents", 28, u"%u", kError)
        .U32(u"EventsMissed", 32, u"%u", kError)
        .Separator()
        .Measured(u"MinimumSwitchInterval in microseconds", 36, u"%d us")
        .Measured(u"MaximumSwitchInterval in microseconds", 40, u"%d us")
        .Measured(u"CurrentSwitchInterval in microseconds", 44, u"%d us");
}
