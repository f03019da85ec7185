// Device-initiated messages on the interrupt IN pipe: status, MIDI input, MIDI output with
// its acknowledgements, resets and 31250-baud drain, the hostile-message switches and a
// failed IN or OUT transfer.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "scripted_host.h"

namespace peers::quintara::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const DeviceMessage& m) {
    return {m.bytes.begin(), m.bytes.begin() + static_cast<std::ptrdiff_t>(m.length)};
}

// [128 + port, n + 2, 0, seq, bytes]
Bytes MidiOut(unsigned port, std::uint8_t seq, const Bytes& data) {
    Bytes m(data.size() + 4);
    m[0] = static_cast<std::uint8_t>(kMsgMidiOut + port);
    m[1] = static_cast<std::uint8_t>(data.size() + 2);
    m[3] = seq;
    std::copy(data.begin(), data.end(), m.begin() + 4);
    return m;
}

Bytes Ramp(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

TEST(Messages, MessagesWaitForAnInTransferAndTheHostIsToldAboutThem) {
    ScriptedHost host;
    const unsigned before = host.ReadyCalls();
    {
        auto parts = host.Plane().Lock();
        parts->messages.QueueStatus(parts.Now(), 3, 0x40);
    }
    EXPECT_GT(host.ReadyCalls(), before);
    host.Advance(800); // nobody asked for 100 ms: the message is still there
    auto m = host.Poll();
    ASSERT_TRUE(m);
    EXPECT_EQ(ToBytes(m->message), (Bytes{kMsgStatus, 2, 3, 0x40}));
    EXPECT_FALSE(host.Poll());
    EXPECT_FALSE(host.Plane().NextMessageDue());
}

TEST(Messages, MidiInputArrivesAtWireSpeedInMessagesOfAtMost62Bytes) {
    ScriptedHost host;
    const Bytes sent = Ramp(150, 0x10);
    const BusMicroframe t0 = host.Now();
    {
        auto parts = host.Plane().Lock();
        parts->messages.MidiInput(parts.Now(), 1, sent);
    }
    // The first byte needs 320 us on the wire: it cannot be there before microframe 3.
    EXPECT_EQ(host.Plane().NextMessageDue(), t0 + 3);
    host.Advance(2);
    EXPECT_FALSE(host.Poll());
    host.Advance(1);
    const auto first = host.Poll();
    ASSERT_TRUE(first);
    EXPECT_EQ(ToBytes(first->message), (Bytes{kMsgMidiIn + 1, 1, 0x10}));

    // Polling now and then collects the rest in order, never more than 62 bytes a message.
    Bytes got{0x10};
    for (int i = 0; i < 10 && got.size() < sent.size(); ++i) {
        host.Advance(200);
        while (auto m = host.Poll()) {
            ASSERT_EQ(m->message.bytes[0], kMsgMidiIn + 1);
            ASSERT_LE(m->message.bytes[1], 62);
            got.insert(got.end(), m->message.bytes.begin() + 2,
                       m->message.bytes.begin() + 2 + m->message.bytes[1]);
        }
    }
    EXPECT_EQ(got, sent);
    // 150 bytes take 48 ms on the wire: the last one is in at 384 microframes.
    EXPECT_GE(host.Now() - t0, 384);
}

TEST(Messages, MidiInputBeyondTheBufferIsDiscardedAndReportedInAStatusMessage) {
    DataPlaneOptions options;
    options.messages.midiInBufferBytes = 64;
    ScriptedHost host(options);
    {
        auto parts = host.Plane().Lock();
        parts->messages.MidiInput(parts.Now(), 0, Ramp(200));
    }
    host.Advance(8000); // the host does not read for a second
    std::vector<ReceivedMessage> all;
    while (auto m = host.Poll())
        all.push_back(*m);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(ToBytes(all[0].message)[0], kMsgMidiIn);
    EXPECT_EQ(all[0].message.bytes[1] + all[1].message.bytes[1], 64);
    EXPECT_EQ(ToBytes(all[2].message), (Bytes{kMsgStatus, 2, 136, 0}));
}

TEST(Messages, MidiOutputIsAcknowledgedAndLeavesAt31250Baud) {
    ScriptedHost host;
    const BusMicroframe t0 = host.Now();
    host.SendRaw(MidiOut(1, 7, {0x90, 0x3C, 0x40}));
    auto ack = host.Wait(10);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ToBytes(ack->message), (Bytes{kMsgMidiOut + 1, 3, 0, 7, 3}));
    EXPECT_EQ(ack->time - t0, 1);
    host.Advance(100);
    host.Plane().Sync();
    auto parts = host.Plane().Lock();
    const auto& wire = parts->messages.MidiOut(1).Wire();
    ASSERT_EQ(wire.size(), 3u);
    for (std::size_t i = 0; i < wire.size(); ++i)
        EXPECT_EQ(wire[i].done, ToTicks(t0) + 64 * static_cast<BusTick>(i + 1)); // 320 us a byte
    EXPECT_EQ(wire[2].value, 0x40);
}

TEST(Messages, AFullMidiFifoTakesPartOfAPacketAndSendsAResetOnceItHasDrained) {
    ScriptedHost host; // 128-byte output FIFO
    const BusMicroframe t0 = host.Now();
    const Bytes data = Ramp(180);
    std::size_t done = 0;
    std::uint8_t seq = 0;
    std::vector<std::size_t> accepted;
    while (done < data.size()) {
        const std::size_t n = std::min<std::size_t>(60, data.size() - done);
        host.SendRaw(MidiOut(0, seq, Bytes(data.begin() + done, data.begin() + done + n)));
        auto ack = host.Wait(10);
        ASSERT_TRUE(ack);
        ASSERT_EQ(ack->message.bytes[0], kMsgMidiOut);
        ASSERT_EQ(ack->message.bytes[3], seq);
        accepted.push_back(ack->message.bytes[4]);
        done += ack->message.bytes[4];
        ++seq;
        if (ack->message.bytes[4] < n) {
            // The device takes no more until it says so.
            auto reset = host.Wait(2000);
            ASSERT_TRUE(reset);
            EXPECT_EQ(ToBytes(reset->message), (Bytes{kMsgMidiReset, 0}));
            // The 128 bytes in the FIFO need 40.96 ms: 328 microframes from the first one.
            EXPECT_EQ(reset->time - t0, 328);
        }
    }
    EXPECT_EQ(accepted, (std::vector<std::size_t>{60, 60, 8, 52}));
    host.Advance(2000);
    host.Plane().Sync();
    auto parts = host.Plane().Lock();
    const auto& wire = parts->messages.MidiOut(0).Wire();
    ASSERT_EQ(wire.size(), data.size());
    for (std::size_t i = 0; i < wire.size(); ++i)
        EXPECT_EQ(wire[i].value, data[i]);
    EXPECT_EQ(parts->messages.Stats().midiOutWhileBlocked, 0u);
}

TEST(Messages, MidiAcknowledgementFaultsWithholdOrHalveTheAcceptance) {
    struct Case {
        MidiAckFault fault;
        Bytes expected; // messages' first bytes after the packet
        std::size_t onWire;
    };
    const Case cases[] = {
        {MidiAckFault::Withhold, {}, 40},
        {MidiAckFault::HalfAccept, {kMsgMidiOut, kMsgMidiReset}, 20},
    };
    for (const auto& c : cases) {
        ScriptedHost host;
        host.Plane().Lock()->messages.ArmMidiAckFault(0, c.fault, 1);
        host.SendRaw(MidiOut(0, 5, Ramp(40)));
        const auto got = host.Collect(400);
        Bytes codes;
        for (const auto& m : got)
            codes.push_back(m.message.bytes[0]);
        EXPECT_EQ(codes, c.expected);
        if (c.fault == MidiAckFault::HalfAccept) {
            EXPECT_EQ(ToBytes(got[0].message), (Bytes{kMsgMidiOut, 3, 0, 5, 20}));
        }
        host.Plane().Sync();
        EXPECT_EQ(host.Plane().Lock()->messages.MidiOut(0).Wire().size(), c.onWire);
        // One packet only: the next one is acknowledged in full.
        host.SendRaw(MidiOut(0, 6, Ramp(4)));
        auto ack = host.Wait(10);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ToBytes(ack->message), (Bytes{kMsgMidiOut, 3, 0, 6, 4}));
    }
}

TEST(Messages, MidiOutputToAMissingPortOrWithAFlagByteIsCounted) {
    ScriptedHost host; // ports 0 and 1
    host.SendRaw(MidiOut(5, 0, {0xF8}));
    EXPECT_FALSE(host.Wait(20));
    Bytes flagged = MidiOut(0, 1, {0xF8});
    flagged[2] = 1;
    host.SendRaw(flagged);
    EXPECT_TRUE(host.Wait(20));
    auto parts = host.Plane().Lock();
    EXPECT_EQ(parts->messages.Stats().midiOutNoPort, 1u);
    EXPECT_EQ(parts->messages.Stats().midiOutBadFormat, 1u);
}

TEST(Messages, HostileMessagesArriveExactlyAsPromised) {
    struct Case {
        HostileMessage kind;
        Bytes bytes;
    };
    Bytes tooLarge(64, 0);
    tooLarge[0] = kMsgStatus;
    tooLarge[1] = 63;
    const std::vector<Case> cases = {
        {HostileMessage::CountTooLarge, tooLarge},
        {HostileMessage::LongerThanCount, {15, 2, 7, 9, 0xEE, 0xEE}},
        {HostileMessage::ShorterThanCount, {15, 4, 7, 9}},
        {HostileMessage::TooShort, {15}},
        {HostileMessage::StatusWrongCount, {15, 3, 7, 9, 11}},
        {HostileMessage::MidiInPortOutOfRange, {24, 3, 0x90, 0x3C, 0x40}},
        {HostileMessage::MidiAckPortOutOfRange, {136, 3, 0, 0, 60}},
        {HostileMessage::MidiResetPortOutOfRange, {168, 0}},
        {HostileMessage::UnknownCode, {2, 1, 0}},
    };
    ScriptedHost host;
    for (const auto& c : cases) {
        {
            auto parts = host.Plane().Lock();
            parts->messages.QueueHostile(parts.Now(), c.kind);
        }
        std::vector<std::uint8_t> got;
        const auto answer = host.PollRaw(got);
        EXPECT_TRUE(answer.ready);
        EXPECT_EQ(got, c.bytes);
    }
}

TEST(Messages, AFailedInTransferKeepsItsMessageForTheNextOne) {
    ScriptedHost host;
    {
        auto parts = host.Plane().Lock();
        parts->messages.FailNextInTransfer();
        parts->messages.QueueStatus(parts.Now(), 1, 2);
    }
    std::vector<std::uint8_t> bytes;
    const auto failed = host.PollRaw(bytes);
    EXPECT_TRUE(failed.ready);
    EXPECT_EQ(failed.response, platform::usb::Response::Error);
    auto m = host.Poll();
    ASSERT_TRUE(m);
    EXPECT_EQ(ToBytes(m->message), (Bytes{kMsgStatus, 2, 1, 2}));
    EXPECT_EQ(host.Plane().Lock()->messages.Stats().inTransferErrors, 1u);
}

// A failed OUT transfer is lost on the bus: the device takes none of it (the host halts the
// endpoint until the pipe is reset); the next transfer is served.
TEST(Messages, AFailedOutTransferTakesNothing) {
    ScriptedHost host;
    host.Plane().Lock()->messages.FailNextOutTransfer();
    const Bytes packet = MidiOut(0, 0, Ramp(4));
    EXPECT_EQ(host.Plane().MessageOut(packet), platform::usb::Response::Error);
    EXPECT_EQ(host.Plane().MessageOut(packet), platform::usb::Response::Ack);
    const auto stats = host.Plane().Lock()->messages.Stats();
    EXPECT_EQ(stats.outTransferErrors, 1u);
    EXPECT_EQ(stats.midiOutPackets, 1u) << "only the second packet arrived";
}

TEST(Messages, AnInBufferTooSmallForTheMessageIsABabbleAndTheMessageStays) {
    ScriptedHost host;
    host.SendCommand(kCmdGpioRead, {0, 0});
    host.Advance(5);
    std::vector<std::uint8_t> bytes;
    EXPECT_EQ(host.PollRaw(bytes, 4).response, platform::usb::Response::Error);
    EXPECT_EQ(host.PollRaw(bytes, 64).response, platform::usb::Response::Ack);
    EXPECT_EQ(bytes.size(), 6u);
}

TEST(Messages, ResetEmptiesTheQueuesAndForgetsTheFaults) {
    ScriptedHost host;
    {
        auto parts = host.Plane().Lock();
        parts->messages.QueueStatus(parts.Now(), 1, 1);
        parts->messages.ArmCommandFault({CommandFaultKind::NoAnswer});
        parts->registers.Write(2, 0x0303);
    }
    host.Plane().Reset();
    EXPECT_FALSE(host.Poll());
    EXPECT_EQ(host.ReadRegister(2), 0);
}

} // namespace
} // namespace peers::quintara::test
