// The MIDI input parser: the byte stream of a port cut into the messages the KS driver gets.
#include <gtest/gtest.h>

#include <vector>

#include "driver/stream/midi_parser.h"

namespace {

using Bytes = std::vector<UCHAR>;

// What a pin's pump hands over for `input`: each KS buffer of `bufferBytes` carries what the
// parser had ready (one message, or one piece of a long system exclusive).
std::vector<Bytes> Messages(MidiParser& parser, const Bytes& input, ULONG bufferBytes = 64) {
    EXPECT_EQ(parser.Append(input.data(), ULONG(input.size())), input.size());
    std::vector<Bytes> messages;
    Bytes buffer(bufferBytes);
    while (parser.Run() == MidiParser::Result::Ready) {
        const ULONG n = parser.Take(buffer.data(), bufferBytes);
        if (n == 0)
            break;
        messages.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return messages;
}

// A system exclusive of `length` bytes in all (start and end included), data 0..n counting.
Bytes SysEx(size_t length, size_t realTimeAt = 0) {
    Bytes bytes{0xF0};
    for (size_t i = 0; bytes.size() + 1 < length; ++i) {
        if (realTimeAt != 0 && bytes.size() == realTimeAt)
            bytes.push_back(0xF8);
        bytes.push_back(UCHAR(i & 0x7F));
    }
    bytes.push_back(0xF7);
    return bytes;
}

Bytes Without(Bytes bytes, UCHAR value) {
    std::erase(bytes, value);
    return bytes;
}

struct ParseCase {
    const char* name;
    Bytes input;
    std::vector<Bytes> messages;
};

TEST(MidiParser, CutsTheByteStreamIntoMessages) {
    const Bytes sysEx = SysEx(101, 50); // 100 bytes and a clock byte inside
    const Bytes sysExOut = Without(sysEx, 0xF8);
    // A full piece of 64 bytes has gone out when the note that ends it comes.
    Bytes cutAfterPiece = SysEx(65);
    cutAfterPiece.back() = 0x90;
    cutAfterPiece.insert(cutAfterPiece.end(), {0x3C, 0x40});
    const ParseCase cases[] = {
        {"running status",
         {0x90, 0x3C, 0x40, 0x3E, 0x40},
         {{0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}},
        {"one data byte under running status", {0xC5, 0x10, 0x11}, {{0xC5, 0x10}, {0xC5, 0x11}}},
        {"pitch bend and pressure",
         {0xE1, 0x00, 0x40, 0xD2, 0x33},
         {{0xE1, 0x00, 0x40}, {0xD2, 0x33}}},
        {"a clock inside a note goes first and the note and running status go on",
         {0x90, 0x3C, 0xF8, 0x40, 0x3E, 0x40},
         {{0xF8}, {0x90, 0x3C, 0x40}, {0x90, 0x3E, 0x40}}},
        {"a system reset inside a control change",
         {0xB0, 0xFF, 0x07, 0x40},
         {{0xFF}, {0xB0, 0x07, 0x40}}},
        {"real-time bytes inside a running-status message and a song position",
         {0x90, 0x3C, 0x40, 0x3E, 0xFE, 0x40, 0xF2, 0x01, 0xFA, 0x02},
         {{0x90, 0x3C, 0x40}, {0xFE}, {0x90, 0x3E, 0x40}, {0xFA}, {0xF2, 0x01, 0x02}}},
        {"undefined real-time bytes inside a message are ignored",
         {0xE0, 0xF9, 0x01, 0xFD, 0x02},
         {{0xE0, 0x01, 0x02}}},
        {"data without a status is discarded", {0x3C, 0x40, 0xF7}, {}},
        {"system common ends running status",
         {0x90, 0x3C, 0x40, 0xF1, 0x05, 0x3E, 0x40},
         {{0x90, 0x3C, 0x40}, {0xF1, 0x05}}},
        {"song position and select",
         {0xF2, 0x01, 0x02, 0xF3, 0x07},
         {{0xF2, 0x01, 0x02}, {0xF3, 0x07}}},
        {"undefined status drops the partial message and running status",
         {0x90, 0x3C, 0xF4, 0x3C, 0x40},
         {}},
        {"real-time bytes alone",
         {0xFA, 0xFB, 0xFC, 0xFE, 0xF6},
         {{0xFA}, {0xFB}, {0xFC}, {0xFE}, {0xF6}}},
        {"a status byte ends a system exclusive whose end was lost and starts its message",
         {0xF0, 0x01, 0x02, 0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00},
         {{0xF0, 0x01, 0x02}, {0x90, 0x3C, 0x40}, {0x80, 0x3C, 0x00}}},
        {"a status byte ends a system exclusive after a full piece",
         cutAfterPiece,
         {Bytes(cutAfterPiece.begin(), cutAfterPiece.begin() + 64), {0x90, 0x3C, 0x40}}},
        {"a system common message ends a system exclusive",
         {0xF0, 0x05, 0xF3, 0x02, 0xF7},
         {{0xF0, 0x05}, {0xF3, 0x02}}},
        {"a long system exclusive in pieces of 64 bytes without its clock byte",
         sysEx,
         {Bytes(sysExOut.begin(), sysExOut.begin() + 64),
          Bytes(sysExOut.begin() + 64, sysExOut.end())}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        MidiParser parser;
        EXPECT_EQ(Messages(parser, c.input), c.messages);
    }
}

// A message larger than the KS buffer arrives in consecutive buffers, whole.
TEST(MidiParser, AMessageLargerThanTheBufferSpansBuffers) {
    MidiParser parser;
    const auto messages = Messages(parser, {0x90, 0x3C, 0x40, 0x80, 0x3C, 0x00}, 2);
    EXPECT_EQ(messages, (std::vector<Bytes>{{0x90, 0x3C}, {0x40}, {0x80, 0x3C}, {0x00}}));
}

// A system exclusive whose end has not arrived waits until its end or a full piece; the
// parser holds its state across runs.
TEST(MidiParser, ASystemExclusiveWaitsForItsEndAcrossRuns) {
    MidiParser parser;
    EXPECT_TRUE(Messages(parser, {0xF0, 0x01, 0x02}).empty());
    EXPECT_EQ(parser.CurrentState(), MidiParser::kInSysEx);
    EXPECT_EQ(Messages(parser, {0x03, 0xF7, 0xF8}),
              (std::vector<Bytes>{{0xF0, 0x01, 0x02, 0x03, 0xF7}, {0xF8}}));
    EXPECT_EQ(parser.Stats().sysExDataBytes, 3u);
    EXPECT_EQ(parser.Stats().kinds[MidiParser::kSysExStart], 1u);
    EXPECT_EQ(parser.Stats().kinds[MidiParser::kEndOfExclusive], 1u);
    EXPECT_EQ(parser.Stats().kinds[MidiParser::kClock], 1u);
    EXPECT_EQ(parser.Stats().messagesCompleted, 2u);
}

// A real-time byte inside a message is a message of its own, counted as one; the message it
// came inside waits for its data across runs and is counted when whole.
TEST(MidiParser, ARealTimeByteInsideAMessageLeavesItCollecting) {
    MidiParser parser;
    EXPECT_EQ(Messages(parser, {0x90, 0x3C, 0xF8}), (std::vector<Bytes>{{0xF8}}));
    EXPECT_EQ(parser.CurrentState(), MidiParser::kCollecting);
    EXPECT_EQ(Messages(parser, {0x40}), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));
    EXPECT_EQ(parser.Stats().kinds[MidiParser::kClock], 1u);
    EXPECT_EQ(parser.Stats().kinds[MidiParser::kNoteOn], 1u);
    EXPECT_EQ(parser.Stats().messagesCompleted, 2u);
    EXPECT_EQ(parser.Stats().bytesDiscarded, 0u);
}

TEST(MidiParser, TheInputRingTakesAtMost1024Bytes) {
    MidiParser parser;
    const Bytes many(1500, 0x40);
    EXPECT_EQ(parser.Append(many.data(), ULONG(many.size())), MidiParser::kInputBytes);
    EXPECT_EQ(parser.Run(), MidiParser::Result::Empty);
    EXPECT_EQ(parser.Stats().bytesDiscarded, MidiParser::kInputBytes);
    EXPECT_EQ(parser.Append(many.data(), 10), 10u) << "room again once parsed";
}

} // namespace
