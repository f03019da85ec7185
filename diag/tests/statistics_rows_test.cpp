// The counter rows of the statistics forms: per record kind the names in order with the
// separators between groups, which field each name reads (each 32-bit field of a test record
// holds its own offset, so a row's text tells where it read), the kinds' texts, and which rows
// are error counters.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diag/statistics_rows.h"

namespace {

using Append = std::function<void(ListItemContainer&, const void*)>;

// A record whose every aligned 32-bit field holds its own offset.
std::vector<UCHAR> OffsetRecord(size_t bytes) {
    std::vector<UCHAR> record(bytes, 0);
    for (size_t at = 0; at + 4 <= bytes; at += 4) {
        const ULONG value = static_cast<ULONG>(at);
        std::memcpy(&record[at], &value, 4);
    }
    return record;
}

std::string Narrow(const std::u16string& text) {
    return std::string(text.begin(), text.end());
}

// "name=text" per row, "-" for separators.
std::vector<std::string> Render(const ListItemContainer& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows.Items())
        out.push_back(row->Flag() == ListItem::kSeparator
                          ? "-"
                          : Narrow(row->Name()) + "=" + Narrow(row->Text()));
    return out;
}

struct Kind {
    const char* what;
    Append append;
    size_t bytes;
    std::vector<std::string> rows;
};

TEST(StatisticsRows, EveryKindReadsTheFieldsOfItsLabels) {
    const Kind kinds[] = {
        {"device",
         AppendDeviceRows,
         88,
         {"-", " USB Vendor ID=0x0008", " USB Product ID=0x000C", " USB Revision ID=0x0010",
          " Board ID=0x00000014", " Firmware Type=64", " Firmware Version=68.0.0",
          " Firmware Protocol Version=0", " FPGA Design and Version ID=0x48",
          " FPGA Customer ID=0x4C", " Connected to High-speed Port=true", "-",
          " Midi IN Bytes Discarded=84"}},
        {"IN stream",
         AppendIsoStreamInRows,
         132,
         {"-",
          " DataPackets=12",
          " EmptyPackets=16",
          " BuffersTransferred=20",
          " BuffersPending=24",
          "-",
          " Sampling Frequency=8 Hz",
          " BuffersTotal=28",
          " FramesPerBuffer=32",
          " DataBlockSize (dwords)=36",
          " MaxIsoPacketSize (bytes)=40",
          "-",
          " IsoRequestFailed=44",
          " LastIrpStatus=0x00000030",
          " LastUrbStatus=0x00000034",
          " LastUrbPacketStatus=0x00000038",
          "-",
          " MinDataBlocksPerPacket=68",
          " MaxDataBlocksPerPacket=72",
          " MinPacketSize (bytes)=60",
          " MaxPacketSize (bytes)=64",
          "-",
          " MinCallbackInterval=76 us",
          " MaxCallbackInterval=80 us",
          " CurrentCallbackInterval=84 us",
          "-",
          " MinRunTime=88 us",
          " MaxRunTime=92 us",
          "-",
          " ReceiverState=96",
          "-",
          " PacketsMissing=100",
          " DataBlockSequenceError=104",
          " PacketHeaderInvalid=108",
          " HwOutFifoOverrun=112",
          " HwOutFifoUnderrun=116",
          " HwOutFifoEmpty=120",
          " HwInSpdifOverrun=124",
          " HwInFifoFull=128"}},
        // The deframer's rows read its counter block, which starts at the record's offset 16:
        // a row showing N read the record's field at N + 16.
        {"S/PDIF deframer",
         AppendSpdifDeframerRows,
         92,
         {"-",
          " Current State=20",
          "-",
          " Number of Input Samples=0",
          " SPDIF Blocks parsed=4",
          " unexpected start frames=8",
          " Sync lost=56",
          " input FIFO full=76",
          " invalid Preamble=80",
          " parity Error=84",
          " frame number mismatch=88",
          "-",
          " ProcessData calls=12",
          "-",
          " Detected Sample Rate=16",
          " Sample Rate change detected=52",
          "-",
          " fill level of Output FIFO=0.24%",
          " fill level of Output FIFO Minimum=0.28%",
          " fill level of Output FIFO Maximum=0.32%",
          " Size of Output FIFO in Samples=36",
          " fill level of Output FIFO in Samples=40",
          " fill level of Output FIFO in Samples Minimum=44",
          " fill level of Output FIFO in Samples Maximum=48",
          " Current Clock Offset of the SRC (ppm)=0.64 ppm",
          " Current Clock Offset of the SRC, (2^-30) units=60",
          " Output FIFO empty=68",
          " Output FIFO full=72"}},
        {"hardware port",
         AppendHwPortRows,
         32,
         {"-", " Channel Count=20", " Port Type=24", " Port Number=28"}},
        {"port channel",
         AppendPortChannelRows,
         44,
         {"-", " Data Block Offset=28", " Channel Position=32", " ASIO Channel connected=36",
          " Sound Device connected=40"}},
        {"MIDI input port",
         AppendMidiPortInRows,
         28,
         {"-", " Index=16", " Usage Count=20", " Number of received Midi bytes=24"}},
        {"MIDI output port",
         AppendMidiPortOutRows,
         28,
         {"-", " Index=16", " Usage Count=20", " Number of processed Midi bytes=24"}},
        {"MIDI output client",
         AppendMidiClientOutRows,
         16,
         {"-", " KS Buffer processed=8", " No buffer from KS=12"}},
        {"ASIO host",
         AppendAsioHostRows,
         48,
         {"-", " InChannelsAcquired=0", " OutChannelsAcquired=4", " ChannelsEnabled=true",
          " BufferSwitch Events=12", " CurrentSwitchInterval in samples=16 samples",
          " CurrentSwitchInterval in microseconds=20 us", " WorkerThreadPriority=24", "-",
          " ThreadMissedEvents=28", " EventsMissed=32", "-",
          " MinimumSwitchInterval in microseconds=36 us",
          " MaximumSwitchInterval in microseconds=40 us",
          " CurrentSwitchInterval in microseconds=44 us"}},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const std::vector<UCHAR> record = OffsetRecord(kind.bytes);
        ListItemContainer rows;
        kind.append(rows, record.data());
        EXPECT_EQ(Render(rows), kind.rows);
    }
}

// The 19 message kinds of an input client follow its three totals, in the order of the parser's
// counter block; then the two error counters.
TEST(StatisticsRows, AnInputClientListsItsMessageKindsInTheParsersOrder) {
    const std::vector<UCHAR> record = OffsetRecord(112);
    ListItemContainer rows;
    AppendMidiClientInRows(rows, record.data());
    const auto texts = Render(rows);
    ASSERT_EQ(texts.size(), 31u);
    EXPECT_EQ(texts[4], " Midi messages parsed=16");
    EXPECT_EQ(texts[6], " SysEx bytes=24");
    EXPECT_EQ(texts[7], "-");
    EXPECT_EQ(texts[8], " Note Off=28");
    EXPECT_EQ(texts[14], " Pitch Bend=52");
    EXPECT_EQ(texts[15], "-");
    EXPECT_EQ(texts[16], " System Exclusive Start=56");
    EXPECT_EQ(texts[27], " System Reset=100");
    EXPECT_EQ(texts[28], "-");
    EXPECT_EQ(texts[29], " Invalid Midi Bytes=104");
    EXPECT_EQ(texts[30], " Input Buffer Overrun=108");
}

// Names, a flag that is 0, a string field filled to its end, and measurements the driver did
// not take.
TEST(StatisticsRows, StringsFlagsAndMissingMeasurements) {
    ZENTOR_STAT_SOUND_DEVICE sound{};
    for (int i = 0; i < ZENTOR_STAT_NAME_CHARS; ++i)
        sound.Name[i] = static_cast<WCHAR>(u'a' + i % 26);
    ListItemContainer soundRows;
    AppendSoundDeviceRows(soundRows, &sound);
    const auto texts = Render(soundRows);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[1], " is Connected=0");
    EXPECT_EQ(texts[2].size(), std::string(" Sound Device Name=").size() + 42) << "all 42";

    ZENTOR_STAT_ASIO_HOST host{};
    host.ShortestIntervalUs = host.LongestIntervalUs = host.LastIntervalUs = -1;
    host.Priority = -1;
    ListItemContainer hostRows;
    AppendAsioHostRows(hostRows, &host);
    const auto hostTexts = Render(hostRows);
    EXPECT_EQ(hostTexts[3], " ChannelsEnabled=false");
    EXPECT_EQ(hostTexts[7], " WorkerThreadPriority=-1") << "a signed value, not a measurement";
    EXPECT_EQ(hostTexts[12], " MinimumSwitchInterval in microseconds=n/a");
    EXPECT_EQ(hostTexts[14], " CurrentSwitchInterval in microseconds=n/a");
}

// With every field non-zero, exactly the error counters are drawn in the highlight colour.
TEST(StatisticsRows, OnlyErrorCountersStandOut) {
    struct Case {
        const char* what;
        Append append;
        size_t bytes;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"device", AppendDeviceRows, 88, {"Midi IN Bytes Discarded"}},
        {"IN stream",
         AppendIsoStreamInRows,
         132,
         {"IsoRequestFailed", "LastIrpStatus", "LastUrbStatus", "LastUrbPacketStatus",
          "PacketsMissing", "DataBlockSequenceError", "PacketHeaderInvalid", "HwOutFifoOverrun",
          "HwOutFifoUnderrun", "HwOutFifoEmpty", "HwInSpdifOverrun", "HwInFifoFull"}},
        {"S/PDIF deframer",
         AppendSpdifDeframerRows,
         92,
         {"Sync lost", "input FIFO full", "invalid Preamble", "parity Error",
          "frame number mismatch", "Output FIFO empty", "Output FIFO full"}},
        {"sound device", AppendSoundDeviceRows, 124, {"No Buffer"}},
        {"MIDI input client",
         AppendMidiClientInRows,
         112,
         {"Invalid Midi Bytes", "Input Buffer Overrun"}},
        {"ASIO host", AppendAsioHostRows, 48, {"ThreadMissedEvents", "EventsMissed"}},
        {"hardware port", AppendHwPortRows, 32, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<UCHAR> record(c.bytes, 0x11);
        ListItemContainer rows;
        c.append(rows, record.data());
        std::vector<std::string> red;
        for (const auto& row : rows.Items())
            if (row->Colour() == ListItem::kHighlight)
                red.push_back(Narrow(row->Name()).substr(1));
        EXPECT_EQ(red, c.errors);
        std::fill(record.begin(), record.end(), 0);
        for (const auto& row : rows.Items())
            EXPECT_EQ(row->Colour(), 0u) << "zero is black: " << Narrow(row->Name());
    }
}

} // namespace
