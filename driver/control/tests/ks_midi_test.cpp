// MIDI through the KS audio driver stand-in's pins and the emulated interface's MIDI ports:
// input cut into whole messages, output in packets with acknowledgements, partial acceptance
// with the device's reset, the retry, the path closed, the pin limit, and ports dropped under
// open pins (every buffer back exactly once).
#include <algorithm>
#include <map>

#include "driver/control/tests/ks_fixture.h"
#include "driver/control/tests/statistics_reader.h"
#include "driver/core/kernel_driver.h"
#include "driver/core/usb_function_device.h"
#include "driver/tests/lower_filter.h"
#include "platform/kernel/driver_scope.h"

namespace ks_test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using peers::quintara::MidiAckFault;

class KsMidiTest : public KsTest {
protected:
    std::shared_ptr<peers::ks_audio::MidiPinClient> OpenPin(ULONG type) {
        auto pin = Ks()->OpenMidi(Endpoint(type).Handle);
        if (pin != nullptr)
            pin->Run();
        return pin;
    }
    void DeviceReceives(const Bytes& bytes) {
        auto parts = Device(port_).Plane().Lock();
        parts->messages.MidiInput(parts.Now(), 0, bytes);
    }
    Bytes Wire() {
        Device(port_).Plane().Sync();
        Bytes bytes;
        for (const auto& b : Device(port_).Plane().Lock()->messages.MidiOut(0).Wire())
            bytes.push_back(b.value);
        return bytes;
    }
    peers::quintara::MessageEngineStats DeviceStats() {
        return Device(port_).Plane().Lock()->messages.Stats();
    }
    MidiOutPort* OutPort() { return Function().MidiPorts().OutputPort(0); }
    // The statistics snapshot, as a program of the machine reads it.
    control_test::Snapshot TakeSnapshot(bool clear) {
        std::vector<UCHAR> bytes;
        Run(u"spy.exe", [&] {
            HANDLE handle = control_test::Open();
            bytes = control_test::Take(handle, clear).Bytes();
            CloseHandle(handle);
            return 0u;
        });
        return control_test::Snapshot(std::move(bytes));
    }
    static Bytes Ramp(size_t n) {
        Bytes bytes(n);
        for (size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<std::uint8_t>(i & 0x7F);
        return bytes;
    }
};

TEST_F(KsMidiTest, InputReachesTheKsDriverAsWholeMessages) {
    PlugAndServe();
    auto pin = OpenPin(ZENTOR_KS_ENDPOINT_CAPTURE_KIND2);
    ASSERT_NE(pin, nullptr);
    pin->Provide(9, 64);
    Bytes sysEx{0xF0};
    for (int i = 0; i < 98; ++i) {
        if (i == 40)
            sysEx.push_back(0xF8); // dropped inside the system exclusive
        sysEx.push_back(static_cast<std::uint8_t>(i));
    }
    sysEx.push_back(0xF7);
    Bytes input{0x90, 0x3C, 0x40, 0x3E, 0x40, 0x3C, 0xF8, 0x00, 0xB0, 0x07, 0xFF, 0x7F};
    input.insert(input.end(), sysEx.begin(), sysEx.end());
    DeviceReceives(input);
    Bytes sysExOut = sysEx;
    std::erase(sysExOut, 0xF8);
    const std::vector<Bytes> expected = {
        {0x90, 0x3C, 0x40},
        {0x90, 0x3E, 0x40},
        {0xF8}, // a clock byte inside a note goes first, the note goes on
        {0x90, 0x3C, 0x00},
        {0xFF}, // a system reset inside a control change
        {0xB0, 0x07, 0x7F},
        Bytes(sysExOut.begin(), sysExOut.begin() + 64),
        Bytes(sysExOut.begin() + 64, sysExOut.end()),
    };
    ASSERT_TRUE(RunUntil([&] { return pin->Received().size() >= expected.size(); }));
    EXPECT_EQ(pin->Received(), expected);
    EXPECT_EQ(Function().IgnoredMessages(), 0u);
    // A pin reset gives back the buffer it holds, empty.
    const size_t returned = Ks()->Ledger().Returned();
    pin->Reset();
    EXPECT_EQ(Ks()->Ledger().Returned(), returned + 1);
    pin->Close();
    ExpectLedgerClean();
}

TEST_F(KsMidiTest, OutputGoesOutInPacketsOfAtMost60Bytes) {
    // A device FIFO that takes the whole buffer at once: no partial acceptance.
    PlugAndServe([](driver_test::QuintaraConfig& config) {
        config.dataPlane.messages.midiOutFifoBytes = 256;
    });
    auto pin = OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2);
    ASSERT_NE(pin, nullptr);
    const Bytes bytes = Ramp(130);
    pin->Send(bytes);
    ASSERT_TRUE(RunUntil([&] { return pin->Sent() == 1; }));
    EXPECT_TRUE(RunUntil([&] { return Wire().size() == bytes.size(); }));
    EXPECT_EQ(Wire(), bytes);
    EXPECT_EQ(DeviceStats().midiOutPackets, 3u) << "60 + 60 + 10";
    EXPECT_EQ(DeviceStats().midiOutBadFormat, 0u);
    EXPECT_EQ(OutPort()->Sequence(), 3u) << "one sequence number per packet";
    EXPECT_EQ(OutPort()->ByteCount(), 130u);
    pin->Close();
    ExpectLedgerClean();
}

struct OutputFaultCase {
    const char* name;
    MidiAckFault fault;
    ULONG retries;
    LONGLONG atLeastMs;
};

// A partial acceptance holds the port until the device's reset, then the rest follows from
// where the device stopped; a missing acknowledgement costs 100 ms and the bytes count as
// delivered. Either way every byte reaches the wire once, in order.
TEST_F(KsMidiTest, PartialAcceptanceAndMissingAcknowledgementsLoseNothing) {
    PlugAndServe();
    auto pin = OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2);
    ASSERT_NE(pin, nullptr);
    const OutputFaultCase cases[] = {
        {"half accepted", MidiAckFault::HalfAccept, 0, 0},
        {"no acknowledgement", MidiAckFault::Withhold, 1, 100},
    };
    size_t sentBefore = 0;
    for (const OutputFaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes before = Wire();
        const ULONG retries = OutPort()->Retries();
        Device(port_).Plane().Lock()->messages.ArmMidiAckFault(0, c.fault, 1);
        const Bytes bytes = Ramp(130);
        const LONGLONG start = NowMs();
        pin->Send(bytes);
        ASSERT_TRUE(RunUntil([&] { return pin->Sent() == sentBefore + 1; }));
        EXPECT_GE(NowMs() - start, c.atLeastMs);
        ++sentBefore;
        EXPECT_TRUE(RunUntil([&] { return Wire().size() == before.size() + bytes.size(); }));
        const Bytes wire = Wire();
        EXPECT_EQ(Bytes(wire.begin() + std::min(before.size(), wire.size()), wire.end()), bytes);
        EXPECT_EQ(OutPort()->Retries(), retries + c.retries);
        EXPECT_EQ(DeviceStats().midiOutWhileBlocked, 0u) << "nothing sent before the reset";
    }
    pin->Close();
    ExpectLedgerClean();
}

// A retry DPC that runs late: armed for one packet, it was queued when that packet's
// acknowledgement came, and it runs (on another processor) only after the next packet went
// out and its own retry was armed. This machine runs its DPCs one at a time, in order, so the
// test runs the late DPC's work itself at that moment. It leaves the next packet alone: that
// one is finished by its own retry, 100 ms after its transfer.
TEST_F(KsMidiTest, ALateRetryLeavesTheNextPacketAlone) {
    PlugAndServe();
    auto pin = OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2);
    ASSERT_NE(pin, nullptr);
    pin->Send(Ramp(10));
    ASSERT_TRUE(RunUntil([&] { return pin->Sent() == 1; }));
    Device(port_).Plane().Lock()->messages.ArmMidiAckFault(0, MidiAckFault::Withhold, 1);
    const Bytes second = Ramp(20);
    const LONGLONG start = NowMs();
    pin->Send(second);
    RunFor(20); // sent, never to be acknowledged: its retry is armed
    ASSERT_TRUE(OutPort()->Busy());
    ASSERT_EQ(OutPort()->Retries(), 0u);
    {
        platform::kernel::DriverScope scope(Driver()->DriverObject());
        const KIRQL irql = Driver()->LockSpin();
        OutPort()->OnRetryTimer();
        Driver()->UnlockSpin(irql);
    }
    EXPECT_TRUE(OutPort()->Busy()) << "the late retry finished the next packet";
    EXPECT_EQ(OutPort()->Retries(), 0u);
    RunFor(0);
    EXPECT_EQ(pin->Sent(), 1u);
    ASSERT_TRUE(RunUntil([&] { return pin->Sent() == 2; }));
    EXPECT_GE(NowMs() - start, LONGLONG(MidiOutPort::kRetryMs));
    EXPECT_EQ(OutPort()->Retries(), 1u) << "its own retry";
    Bytes expected = Ramp(10);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(RunUntil([&] { return Wire().size() == expected.size(); }));
    EXPECT_EQ(Wire(), expected);
    pin->Close();
    ExpectLedgerClean();
}

// While the message path is closed the port holds its data instead of losing it; it goes out
// once the path opens again.
TEST_F(KsMidiTest, OutputWaitsWhileTheMessagePathIsClosed) {
    PlugAndServe();
    auto pin = OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2);
    ASSERT_NE(pin, nullptr);
    auto asDriver = [&](auto call) {
        platform::kernel::DriverScope scope(Driver()->DriverObject());
        Driver()->LockMutex();
        call();
        Driver()->UnlockMutex();
    };
    asDriver([&] { Function().CloseMessagePath(true); });
    const Bytes bytes = Ramp(20);
    pin->Send(bytes);
    RunFor(300);
    EXPECT_EQ(pin->Sent(), 0u);
    EXPECT_EQ(DeviceStats().midiOutPackets, 0u);
    asDriver([&] { EXPECT_EQ(Function().OpenMessagePath(), STATUS_SUCCESS); });
    ASSERT_TRUE(RunUntil([&] { return pin->Sent() == 1; }));
    EXPECT_TRUE(RunUntil([&] { return Wire() == bytes; }));
    pin->Close();
    ExpectLedgerClean();
}

class KsMidiFailedTransferTest : public KsMidiTest {
protected:
    KsMidiFailedTransferTest() { lowerFilter_ = true; }
};

// A MIDI output transfer that fails loses that packet's bytes only: the rest of the buffer
// follows, the buffer comes back done, and the next buffer goes out whole.
TEST_F(KsMidiFailedTransferTest, AFailedTransferDropsOnlyItsPacket) {
    namespace filter = driver_test::lower_filter;
    PlugAndServe([](driver_test::QuintaraConfig& config) {
        config.dataPlane.messages.midiOutFifoBytes = 256;
    });
    auto pin = OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2);
    ASSERT_NE(pin, nullptr);
    filter::Arm(filter::Refuse::MidiOutput, 1, 1); // the second packet fails
    const Bytes first = Ramp(130);
    pin->Send(first);
    ASSERT_TRUE(RunUntil([&] { return pin->Sent() == 1; }));
    EXPECT_EQ(filter::Refused(), 1u);
    Bytes expected(first.begin(), first.begin() + 60);
    expected.insert(expected.end(), first.begin() + 120, first.end());
    EXPECT_TRUE(RunUntil([&] { return Wire().size() == expected.size(); }));
    EXPECT_EQ(Wire(), expected);
    EXPECT_EQ(OutPort()->FailedTransfers(), 1u);
    EXPECT_EQ(OutPort()->Sequence(), 3u) << "the failed packet used its number";

    const Bytes second = Ramp(20);
    pin->Send(second);
    ASSERT_TRUE(RunUntil([&] { return pin->Sent() == 2; }));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(RunUntil([&] { return Wire().size() == expected.size(); }));
    EXPECT_EQ(Wire(), expected);
    EXPECT_EQ(OutPort()->ByteCount(), 90u) << "only what the device took";
    pin->Close();
    ExpectLedgerClean();
}

// A MIDI output transfer that fails on the bus halts the OUT pipe it shares with the
// commands: that packet's bytes are lost, the port waits while the pipe is reset, and then
// the rest of the buffer, later buffers and commands all go out.
TEST_F(KsMidiTest, AFailedTransferHaltsThePipeUntilItIsReset) {
    PlugAndServe([](driver_test::QuintaraConfig& config) {
        config.dataPlane.messages.midiOutFifoBytes = 256;
    });
    auto pin = OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2);
    ASSERT_NE(pin, nullptr);
    Device(port_).Plane().Lock()->messages.FailNextOutTransfer();
    const Bytes first = Ramp(130);
    pin->Send(first);
    ASSERT_TRUE(RunUntil([&] { return pin->Sent() == 1; }));
    Bytes expected(first.begin() + 60, first.end());
    EXPECT_TRUE(RunUntil([&] { return Wire().size() == expected.size(); }));
    EXPECT_EQ(Wire(), expected);
    EXPECT_EQ(OutPort()->FailedTransfers(), 1u);
    EXPECT_EQ(Function().Transport().PipeResets(), 1u);
    EXPECT_FALSE(OutPort()->WaitingForPipeReset());

    const Bytes second = Ramp(20);
    pin->Send(second);
    ASSERT_TRUE(RunUntil([&] { return pin->Sent() == 2; }));
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_TRUE(RunUntil([&] { return Wire().size() == expected.size(); }));
    EXPECT_EQ(Wire(), expected);
    USHORT value = 0;
    {
        platform::kernel::DriverScope scope(Driver()->DriverObject());
        Driver()->LockMutex();
        EXPECT_EQ(Function().RegisterAccess(7 | 0x80, 0, &value), STATUS_SUCCESS);
        Driver()->UnlockMutex();
    }
    EXPECT_EQ(value, peers::quintara::kQuintaraFpgaId);
    EXPECT_EQ(DeviceStats().outTransferErrors, 1u);
    pin->Close();
    ExpectLedgerClean();
}

// The configuration's pin limits: 1 on the output port, 2 on the input port.
TEST_F(KsMidiTest, APortRefusesPinsBeyondItsLimit) {
    PlugAndServe();
    auto out = OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2);
    EXPECT_NE(out, nullptr);
    EXPECT_EQ(OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2), nullptr);
    auto in1 = OpenPin(ZENTOR_KS_ENDPOINT_CAPTURE_KIND2);
    auto in2 = OpenPin(ZENTOR_KS_ENDPOINT_CAPTURE_KIND2);
    EXPECT_NE(in1, nullptr);
    EXPECT_NE(in2, nullptr);
    EXPECT_EQ(OpenPin(ZENTOR_KS_ENDPOINT_CAPTURE_KIND2), nullptr);
    EXPECT_EQ(Usage().ksMidiPins, 3);
    out->Close();
    EXPECT_NE(OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2), nullptr) << "room again after a close";
}

// The snapshot lists each MIDI port and, for each pin on it, a client record naming the port:
// bytes received and sent, KS buffers handed back, a pin that found no buffer, and the input
// pins' parser counts. A clear returns the values and zeroes them; a closed pin's record goes.
TEST_F(KsMidiTest, TheSnapshotListsEachPortWithItsPins) {
    using namespace control_test;
    PlugAndServe([](driver_test::QuintaraConfig& config) {
        config.dataPlane.messages.midiOutFifoBytes = 256;
    });
    auto fed = OpenPin(ZENTOR_KS_ENDPOINT_CAPTURE_KIND2);
    auto starved = OpenPin(ZENTOR_KS_ENDPOINT_CAPTURE_KIND2);
    auto out = OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2);
    ASSERT_TRUE(fed != nullptr && starved != nullptr && out != nullptr);
    fed->Provide(8, 64);
    // Two notes under running status, a clock, a control change, an undefined status byte and
    // active sensing.
    const Bytes input{0x90, 0x3C, 0x40, 0x3E, 0x40, 0xF8, 0xB0, 0x07, 0x7F, 0xF4, 0xFE};
    DeviceReceives(input);
    out->Send(Ramp(130));
    ASSERT_TRUE(RunUntil([&] { return fed->Received().size() == 5 && out->Sent() == 1; }));

    const ULONGLONG device = Function().DeviceId();
    const ULONGLONG inPort = Endpoint(ZENTOR_KS_ENDPOINT_CAPTURE_KIND2).Handle;
    const ULONGLONG outPort = Endpoint(ZENTOR_KS_ENDPOINT_RENDER_KIND2).Handle;
    // The record of the port with that id in a section (its offset), or 0.
    auto portRecord = [](const Snapshot& s, const Section& section, ULONGLONG id) -> size_t {
        for (ULONG i = 0; i < s.Count(section); ++i)
            if (s.U64(s.Record(section, i)) == id)
                return s.Record(section, i);
        return 0;
    };
    const Snapshot before = TakeSnapshot(true);
    const Snapshot after = TakeSnapshot(false);
    for (const Snapshot* s : {&before, &after}) {
        for (const Section& section : {kMidiInputs, kMidiOutputs, kMidiInClients, kMidiOutClients})
            EXPECT_TRUE(s->FreeSlotsZero(section)) << "section at " << section.count;
        ASSERT_NE(portRecord(*s, kMidiInputs, inPort), 0u);
        ASSERT_NE(portRecord(*s, kMidiOutputs, outPort), 0u);
        ASSERT_EQ(s->Count(kMidiInClients), 2u);
        ASSERT_EQ(s->Count(kMidiOutClients), 1u);
    }
    const size_t in = portRecord(before, kMidiInputs, inPort);
    EXPECT_EQ(before.U64(in + 8), device);
    EXPECT_EQ(before.U32(in + 16), 0u) << "index";
    EXPECT_EQ(before.U32(in + 20), 2u) << "pins";
    EXPECT_EQ(before.U32(in + 24), ULONG(input.size())) << "bytes received";
    const size_t o = portRecord(before, kMidiOutputs, outPort);
    EXPECT_EQ(before.U64(o + 8), device);
    EXPECT_EQ(before.U32(o + 20), 1u) << "pins";
    EXPECT_EQ(before.U32(o + 24), 130u) << "bytes sent";

    const size_t full = before.Record(kMidiInClients, 0);
    EXPECT_EQ(before.U64(full), inPort) << "parent";
    EXPECT_EQ(before.U32(full + 8), 5u) << "buffers back";
    EXPECT_EQ(before.U32(full + 12), 0u) << "no buffer";
    EXPECT_EQ(before.U32(full + 16), 5u) << "messages";
    EXPECT_EQ(before.U32(full + 20), 12u) << "bytes, the one under running status read twice";
    EXPECT_EQ(before.U32(full + 24), 0u) << "system exclusive";
    // Counters by kind from offset 28: note on, control change, clock and active sensing.
    const std::map<size_t, ULONG> kinds = {{1, 2}, {3, 1}, {13, 1}, {17, 1}};
    for (size_t kind = 0; kind < 19; ++kind)
        EXPECT_EQ(before.U32(full + 28 + 4 * kind), kinds.contains(kind) ? kinds.at(kind) : 0u)
            << "kind " << kind;
    EXPECT_EQ(before.U32(full + 104), 1u) << "invalid bytes";
    EXPECT_EQ(before.U32(full + 108), 0u) << "overruns";
    const size_t empty = before.Record(kMidiInClients, 1);
    EXPECT_EQ(before.U64(empty), inPort);
    EXPECT_EQ(before.U32(empty + 8), 0u);
    EXPECT_GE(before.U32(empty + 12), 1u) << "no buffer";
    EXPECT_EQ(before.U32(empty + 16), 1u) << "the first message waits for a buffer";
    const size_t sender = before.Record(kMidiOutClients, 0);
    EXPECT_EQ(before.U64(sender), outPort);
    EXPECT_EQ(before.U32(sender + 8), 1u) << "buffers back";
    EXPECT_EQ(before.U32(sender + 12), 0u);

    // Cleared: the counters from zero, the pins still counted.
    EXPECT_EQ(after.U32(portRecord(after, kMidiInputs, inPort) + 20), 2u);
    EXPECT_EQ(after.U32(portRecord(after, kMidiInputs, inPort) + 24), 0u);
    EXPECT_EQ(after.U32(portRecord(after, kMidiOutputs, outPort) + 24), 0u);
    for (size_t field = 8; field < 112; field += 4)
        EXPECT_EQ(after.U32(after.Record(kMidiInClients, 0) + field), 0u) << "field " << field;
    EXPECT_EQ(after.U32(after.Record(kMidiInClients, 1) + 12), 0u);
    EXPECT_EQ(after.U32(after.Record(kMidiOutClients, 0) + 8), 0u);

    starved->Close();
    const Snapshot closed = TakeSnapshot(false);
    EXPECT_EQ(closed.Count(kMidiInClients), 1u);
    EXPECT_EQ(closed.U32(portRecord(closed, kMidiInputs, inPort) + 20), 1u);
    EXPECT_TRUE(closed.FreeSlotsZero(kMidiInClients));
    fed->Close();
    out->Close();
    ExpectLedgerClean();
}

// The interface goes while pins hold buffers (an output packet unacknowledged, input buffers
// waiting): the ports are dropped under the pins, and every buffer still comes back once.
TEST_F(KsMidiTest, DroppingThePortsUnderOpenPinsGivesEveryBufferBack) {
    PlugAndServe();
    auto out = OpenPin(ZENTOR_KS_ENDPOINT_RENDER_KIND2);
    auto in = OpenPin(ZENTOR_KS_ENDPOINT_CAPTURE_KIND2);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    in->Provide(4, 64);
    Device(port_).Plane().Lock()->messages.ArmMidiAckFault(0, MidiAckFault::HalfAccept, 1);
    out->Send(Ramp(130));
    out->Send(Ramp(10));
    ASSERT_TRUE(RunUntil([&] { return OutPort()->Partial(); }));
    auto ks = Ks();
    Unplug(port_);
    EXPECT_EQ(ks->Ledger().Lent(), 0u);
    EXPECT_EQ(peers::ks_audio::Devices().size(), 0u) << "the child went with the interface";
    ExpectLedgerClean();
    ks->Ledger().CheckUntouched();
    EXPECT_EQ(ks->Ledger().Faults(), std::vector<std::string>{});
}

} // namespace
} // namespace ks_test
