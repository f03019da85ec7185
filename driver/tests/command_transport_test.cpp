// The command transport against the emulated interface: one command at a time with its
// sequence number, time-outs, late, refused and malformed answers, the path closing under
// queued commands and under a write still in flight, and the device's own messages.
#include "driver/tests/message_path_fixture.h"
#include "platform/kernel/driver_scope.h"
#include "platform/kernel/faults.h"
#include "platform/sched/thread.h"
#include "platform/usb/usbioctl.h"

namespace driver_test {
namespace {

using peers::quintara::CommandFault;
using peers::quintara::CommandFaultKind;
using peers::quintara::HostileMessage;
namespace emu = peers::quintara;

constexpr UCHAR kRead = 0x80;

class CommandTransportTest : public MessagePathTest {
protected:
    void Arm(const CommandFault& fault) { Plane().Lock()->messages.ArmCommandFault(fault); }
    std::uint32_t CommandsSeen() { return Plane().Lock()->messages.Stats().commands; }
    // A register read issued straight to the transport.
    void IssueRead(IssuedCommand& issued, UCHAR reg) {
        Issue(issued, kCommandRegister, 7, 1000, {static_cast<UCHAR>(reg | kRead), 0, 0});
    }
};

TEST_F(CommandTransportTest, StartReadsTheFpgaIdAndSetsTheStartBit) {
    EXPECT_EQ(Function().Register7(), emu::kQuintaraFpgaId);
    EXPECT_EQ(DeviceRegister(9), 1u);
    USHORT value = 0;
    EXPECT_EQ(ReadRegister(7, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, emu::kQuintaraFpgaId);
}

TEST_F(CommandTransportTest, TheNextCommandWaitsForTheAnswerOrTimeOutOfTheFirst) {
    Arm({CommandFaultKind::NoAnswer, 0, emu::kCmdRegister, 1});
    Plane().Lock()->registers.Write(20, 0xBEEF);
    const std::uint32_t before = CommandsSeen();
    const LONGLONG start = NowMs();
    IssuedCommand first, second;
    IssueRead(first, 20);
    IssueRead(second, 20);
    machine_->RunFor(900);
    EXPECT_EQ(CommandsSeen(), before + 1)
        << "the second command went out with the first unanswered";
    EXPECT_EQ(Await(first), AsNtStatus(ZENTOR_STATUS_TIMEOUT));
    EXPECT_EQ(first.completedMs - start, 1000);
    EXPECT_EQ(Await(second), STATUS_SUCCESS);
    EXPECT_EQ(second.command.Response[5] << 8 | second.command.Response[6], 0xBEEF);
    EXPECT_EQ(UCHAR(second.command.Sequence), UCHAR(first.command.Sequence + 1));
}

TEST_F(CommandTransportTest, SequenceNumbersCountUpAndWrapAfter255) {
    std::vector<UCHAR> sequences;
    bool wrapped = false;
    for (int i = 0; i < 258 && !wrapped; ++i) {
        IssuedCommand read;
        IssueRead(read, 7);
        ASSERT_EQ(Await(read), STATUS_SUCCESS);
        ASSERT_EQ(read.command.Response[3], read.command.Sequence) << "the answer to this command";
        if (!sequences.empty()) {
            ASSERT_EQ(read.command.Sequence, UCHAR(sequences.back() + 1));
            wrapped = sequences.back() == 255 && read.command.Sequence == 0;
        }
        sequences.push_back(read.command.Sequence);
    }
    EXPECT_TRUE(wrapped);
}

TEST_F(CommandTransportTest, ALateAnswerIsDroppedAndCompletesNoOtherCommand) {
    // The first answer comes 1500 ms late, while the second command waits for its own,
    // which never comes.
    Arm({CommandFaultKind::Late, 1500 * 8, emu::kCmdRegister, 1});
    Arm({CommandFaultKind::NoAnswer, 0, emu::kCmdRegister, 1});
    IssuedCommand first, second;
    IssueRead(first, 7);
    IssueRead(second, 7);
    EXPECT_EQ(Await(first), AsNtStatus(ZENTOR_STATUS_TIMEOUT));
    EXPECT_EQ(Await(second), AsNtStatus(ZENTOR_STATUS_TIMEOUT));
    EXPECT_EQ(second.command.ResponseLength, 0);
    EXPECT_GT(Plane().Lock()->messages.Delivered().size(), 0u);
    USHORT value = 0;
    EXPECT_EQ(ReadRegister(7, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, emu::kQuintaraFpgaId);
}

struct AnswerCase {
    const char* name;
    bool silent; // the device does not answer the command itself
    CommandFault fault;
    // Bytes the device sends after the command went out; byte 3 is made the command's
    // sequence plus `sequenceOffset`.
    std::vector<std::uint8_t> sent;
    int sequenceOffset;
    NTSTATUS status;
};
void PrintTo(const AnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class Answers : public CommandTransportTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, GiveTheCommandItsStatus) {
    const AnswerCase& c = GetParam();
    if (c.silent)
        Arm({CommandFaultKind::NoAnswer, 0, emu::kCmdRegister, 1});
    else if (c.fault.count > 0)
        Arm(c.fault);
    const LONGLONG start = NowMs();
    IssuedCommand read;
    IssueRead(read, 7);
    if (!c.sent.empty()) {
        auto plane = Plane().Lock();
        std::vector<std::uint8_t> bytes = c.sent;
        if (bytes.size() > 3) // a message too short for a sequence carries none
            bytes[3] = static_cast<std::uint8_t>(read.command.Sequence + c.sequenceOffset);
        plane->messages.QueueRaw(plane.Now(), bytes);
    }
    EXPECT_EQ(Await(read), c.status);
    if (c.status == AsNtStatus(ZENTOR_STATUS_TIMEOUT)) {
        EXPECT_EQ(read.completedMs - start, 1000);
    } else {
        EXPECT_LT(read.completedMs - start, 10) << "completed by the answer";
    }
}

const CommandFault kNoFault{CommandFaultKind::Refuse, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Table, Answers,
    testing::Values(AnswerCase{"Answered", false, kNoFault, {}, 0, STATUS_SUCCESS},
                    AnswerCase{"ErrorOfEightBytes",
                               false,
                               {CommandFaultKind::Refuse, 5, emu::kCmdRegister, 1},
                               {},
                               0,
                               AsNtStatus(0xE1000005)},
                    AnswerCase{"ErrorOfSevenBytes",
                               true,
                               kNoFault,
                               {1, 5, 0x80, 0, 5, 2, 0},
                               0,
                               AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH)},
                    AnswerCase{"ErrorOfNineBytes",
                               true,
                               kNoFault,
                               {1, 7, 0x80, 0, 5, 2, 0, 0, 0},
                               0,
                               AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH)},
                    AnswerCase{"AnotherCommandsCode",
                               true,
                               kNoFault,
                               {1, 5, 0x21, 0, 7, 0, 0},
                               0,
                               AsNtStatus(ZENTOR_STATUS_INVALID_TYPE)},
                    AnswerCase{"StaleSequence",
                               true,
                               kNoFault,
                               {1, 5, 0x02, 0, 7, 0x51, 0x23},
                               -1,
                               AsNtStatus(ZENTOR_STATUS_TIMEOUT)},
                    AnswerCase{"LaterSequence",
                               true,
                               kNoFault,
                               {1, 5, 0x02, 0, 7, 0x51, 0x23},
                               1,
                               AsNtStatus(ZENTOR_STATUS_TIMEOUT)},
                    AnswerCase{"TooShortToBeAnAnswer",
                               true,
                               kNoFault,
                               {1, 1, 0x02},
                               0,
                               AsNtStatus(ZENTOR_STATUS_TIMEOUT)},
                    AnswerCase{
                        "NoAnswer", true, kNoFault, {}, 0, AsNtStatus(ZENTOR_STATUS_TIMEOUT)}),
    [](const auto& info) { return std::string(info.param.name); });

// A register answer must carry the value: one shorter than 7 bytes fails the access.
struct RegisterAnswerCase {
    const char* name;
    int lengthChange;
    NTSTATUS status;
};
void PrintTo(const RegisterAnswerCase& c, std::ostream* os) {
    *os << c.name;
}

class RegisterAnswers : public CommandTransportTest,
                        public testing::WithParamInterface<RegisterAnswerCase> {};

TEST_P(RegisterAnswers, CarryTheValue) {
    const RegisterAnswerCase& c = GetParam();
    Arm({CommandFaultKind::WrongLength, c.lengthChange, emu::kCmdRegister, 1});
    USHORT value = 0x7777;
    EXPECT_EQ(ReadRegister(7, &value), c.status);
    EXPECT_EQ(value, NT_SUCCESS(c.status) ? emu::kQuintaraFpgaId : 0x7777);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegisterAnswers,
    testing::Values(RegisterAnswerCase{"OneByteShort", -1,
                                       AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH)},
                    RegisterAnswerCase{"NoValue", -3, AsNtStatus(ZENTOR_STATUS_LENGTH_MISMATCH)},
                    RegisterAnswerCase{"OneByteLonger", 1, STATUS_SUCCESS}),
    [](const auto& info) { return std::string(info.param.name); });

// A write that fails on the bus leaves the OUT pipe halted (the host passes nothing more on
// it until it is reset): the command fails, the pipe is reset before the next one goes out,
// and every later command is served.
TEST_F(CommandTransportTest, AFailedWriteIsFollowedByAPipeReset) {
    Plane().Lock()->messages.FailNextOutTransfer();
    IssuedCommand failed;
    IssueRead(failed, 7);
    EXPECT_FALSE(NT_SUCCESS(Await(failed)));
    for (int i = 0; i < 3; ++i) {
        USHORT value = 0;
        EXPECT_EQ(ReadRegister(7, &value), STATUS_SUCCESS) << "command " << i << " after it";
        EXPECT_EQ(value, emu::kQuintaraFpgaId);
    }
    EXPECT_EQ(Function().Transport().PipeResets(), 1u);
    EXPECT_EQ(Plane().Lock()->messages.Stats().outTransferErrors, 1u);
}

TEST_F(CommandTransportTest, ClosingThePathAbortsTheOutstandingAndEveryQueuedCommand) {
    Arm({CommandFaultKind::NoAnswer, 0, emu::kCmdRegister, 1});
    IssuedCommand commands[4];
    for (IssuedCommand& c : commands)
        IssueRead(c, 7);
    EXPECT_EQ(K().Pnp().Perform(K().Pnp().InstancePathOf(Host().Status(port_).pdo),
                                platform::kernel::PnpAction::Rebalance),
              STATUS_SUCCESS);
    for (IssuedCommand& c : commands)
        EXPECT_EQ(Await(c), AsNtStatus(ZENTOR_STATUS_ABORTED));
    EXPECT_EQ(StateOf(port_), DeviceState::Started);
    USHORT value = 0;
    EXPECT_EQ(ReadRegister(7, &value), STATUS_SUCCESS) << "the restart opened the path again";
}

TEST_F(CommandTransportTest, AClosedPathRefusesCommands) {
    AsDriver([&] { Function().CloseMessagePath(true); });
    IssuedCommand read;
    IssueRead(read, 7);
    EXPECT_EQ(Await(read), AsNtStatus(ZENTOR_STATUS_NOT_POSSIBLE));
    AsDriver([&] {
        EXPECT_EQ(Function().OpenMessagePath(), STATUS_SUCCESS);
        EXPECT_EQ(Function().OpenMessagePath(), AsNtStatus(ZENTOR_STATUS_REJECTED))
            << "already open";
    });
    USHORT value = 0;
    EXPECT_EQ(ReadRegister(7, &value), STATUS_SUCCESS) << "the second open left the path alone";
}

// The path closes while a command's message is still on its way: the command stays alive
// (not completed) until its write has returned, then completes as aborted.
TEST_F(CommandTransportTest, ACommandBeingWrittenOutlivesTheClose) {
    using platform::kernel::kDpcDequeuedHold;
    S().ArmHold(kDpcDequeuedHold); // the host completes no transfer while held
    IssuedCommand writing, queued[2];
    platform::sched::Thread sender(S(), "sender", [&] { IssueRead(writing, 7); });
    ASSERT_TRUE(RunUntil([&] { return S().HeldCount(kDpcDequeuedHold) > 0; }));
    for (IssuedCommand& c : queued)
        IssueRead(c, 7);
    platform::sched::Thread closer(S(), "closer",
                                   [&] { AsDriver([&] { Function().CloseMessagePath(true); }); });
    ASSERT_TRUE(RunUntil([&] {
        return KeReadStateEvent(&queued[0].done) != 0 && KeReadStateEvent(&queued[1].done) != 0;
    }));
    EXPECT_EQ(KeReadStateEvent(&writing.done), 0) << "completed while its write was in flight";
    S().ReleaseHold(kDpcDequeuedHold);
    sender.Join();
    closer.Join();
    EXPECT_EQ(Await(writing), AsNtStatus(ZENTOR_STATUS_ABORTED));
    for (IssuedCommand& c : queued)
        EXPECT_EQ(c.command.Status, AsNtStatus(ZENTOR_STATUS_ABORTED));
}

// A slow bus driver: the first interrupt IN transfer it is given is held back, neither
// served nor cancelled, until Release gives it back as cancelled. The bus driver's dispatch
// table is read by every thread that submits a transfer (the DPC thread resubmits the
// receive), so it is changed only while the machine is quiescent.
class SlowBus {
public:
    SlowBus(machine::Machine& machine, PDEVICE_OBJECT pdo)
        : machine_(machine), driver_(pdo->DriverObject) {
        machine_.RunFor(0);
        held_ = nullptr;
        armed_ = true;
        original_ = driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL];
        driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = Dispatch;
    }
    ~SlowBus() {
        machine_.RunFor(0);
        driver_->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = original_;
    }
    SlowBus(const SlowBus&) = delete;
    SlowBus& operator=(const SlowBus&) = delete;

    bool Holding() const { return held_ != nullptr; }
    void Release() {
        PIRP irp = held_;
        held_ = nullptr;
        auto* urb =
            static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
        urb->UrbHeader.Status = USBD_STATUS_CANCELED;
        urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
        irp->IoStatus.Status = STATUS_CANCELLED;
        platform::kernel::DriverScope scope(driver_);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }

private:
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
        auto* urb = static_cast<PURB>(stack->Parameters.Others.Argument1);
        if (armed_ &&
            stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB &&
            urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER &&
            (urb->UrbBulkOrInterruptTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0) {
            armed_ = false;
            held_ = irp;
            IoMarkIrpPending(irp);
            return STATUS_PENDING;
        }
        return original_(device, irp);
    }

    machine::Machine& machine_;
    PDRIVER_OBJECT driver_;
    static inline PDRIVER_DISPATCH original_ = nullptr;
    static inline PIRP held_ = nullptr;
    static inline bool armed_ = false;
};

// The receive transfer comes back long after the path began closing (the device gone: it
// was cancelled; connected: its pipe was aborted): its IRP, MDL and buffer are freed only
// after it came back, and the path opens again afterwards.
class ClosingUnderAReceive : public CommandTransportTest,
                             public testing::WithParamInterface<bool> {};

TEST_P(ClosingUnderAReceive, WaitsForTheTransferHoweverLongItTakes) {
    const bool connected = GetParam();
    SlowBus bus(*machine_, Host().Status(port_).pdo);
    {
        // The transfer sent again after this message is held.
        auto plane = Plane().Lock();
        const std::uint8_t status[] = {15, 2, 1, 2};
        plane->messages.QueueRaw(plane.Now(), status);
    }
    ASSERT_TRUE(RunUntil([&] { return bus.Holding(); }));
    bool closed = false;
    platform::sched::Thread closer(S(), "closer", [&] {
        AsDriver([&] { Function().CloseMessagePath(connected); });
        closed = true;
    });
    machine_->RunFor(3000);
    EXPECT_FALSE(closed) << "closed with the receive transfer still out";
    bus.Release();
    closer.Join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(AsDriver([&] { return Function().OpenMessagePath(); }), STATUS_SUCCESS);
    USHORT value = 0;
    EXPECT_EQ(ReadRegister(7, &value), STATUS_SUCCESS);
    EXPECT_EQ(value, emu::kQuintaraFpgaId);
}

INSTANTIATE_TEST_SUITE_P(Table, ClosingUnderAReceive, testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "Connected" : "DeviceGone");
});

// With no work item to send it, a queued command is completed rather than left waiting.
TEST_F(CommandTransportTest, AQueuedCommandNeverWaitsForAWorkItemThatCannotBeHad) {
    Arm({CommandFaultKind::NoAnswer, 0, emu::kCmdRegister, 1});
    IssuedCommand first, second;
    IssueRead(first, 7);
    IssueRead(second, 7);
    platform::kernel::ScopedFault noWorkItem({platform::kernel::FaultSite::WorkItemAllocation});
    EXPECT_EQ(Await(first), AsNtStatus(ZENTOR_STATUS_TIMEOUT));
    EXPECT_EQ(Await(second), AsNtStatus(ZENTOR_STATUS_NO_RESOURCES));
    EXPECT_EQ(noWorkItem.Produced(), 1u);
}

// Messages the device sends that do not follow the framing, or name no known code or port,
// change nothing and are counted.
struct HostileCase {
    const char* name;
    HostileMessage kind;
};
void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileMessages : public CommandTransportTest,
                        public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileMessages, AreIgnoredAndCounted) {
    DeviceSends({15, 2, 0x11, 0x22});
    const ULONG ignored = Function().IgnoredMessages();
    DeviceSendsHostile(GetParam().kind);
    EXPECT_EQ(Function().IgnoredMessages(), ignored + 1);
    const UCHAR* status = Function().LastStatusMessage();
    EXPECT_EQ((std::vector<UCHAR>{status, status + 4}), (std::vector<UCHAR>{15, 2, 0x11, 0x22}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileMessages,
    testing::Values(HostileCase{"CountTooLarge", HostileMessage::CountTooLarge},
                    HostileCase{"LongerThanCount", HostileMessage::LongerThanCount},
                    HostileCase{"ShorterThanCount", HostileMessage::ShorterThanCount},
                    HostileCase{"TooShort", HostileMessage::TooShort},
                    HostileCase{"StatusWrongCount", HostileMessage::StatusWrongCount},
                    HostileCase{"MidiInPortOutOfRange", HostileMessage::MidiInPortOutOfRange},
                    HostileCase{"MidiAckPortOutOfRange", HostileMessage::MidiAckPortOutOfRange},
                    HostileCase{"MidiResetPortOutOfRange", HostileMessage::MidiResetPortOutOfRange},
                    HostileCase{"UnknownCode", HostileMessage::UnknownCode}),
    [](const auto& info) { return std::string(info.param.name); });

// A message is the bytes received and nothing more: what an earlier message left in the
// receive buffer never becomes part of a shorter one.
TEST_F(CommandTransportTest, StaleBufferBytesNeverCompleteAShortMessage) {
    DeviceSends({15, 2, 0x11, 0x22});
    DeviceSends({15, 2, 0x33}); // one byte short
    DeviceSends({15, 2});
    const UCHAR* status = Function().LastStatusMessage();
    EXPECT_EQ((std::vector<UCHAR>{status, status + 4}), (std::vector<UCHAR>{15, 2, 0x11, 0x22}));
    DeviceSends({15, 2, 0x44, 0x55});
    EXPECT_EQ((std::vector<UCHAR>{status, status + 4}), (std::vector<UCHAR>{15, 2, 0x44, 0x55}));
}

TEST_F(CommandTransportTest, WellFormedMessagesAreNotCountedAsIgnored) {
    const ULONG ignored = Function().IgnoredMessages();
    DeviceSends({15, 2, 1, 2});
    DeviceSends({16, 3, 0x90, 0x3C, 0x40}); // MIDI input of port 0
    DeviceSends({160, 0});                  // reset of port 0
    EXPECT_EQ(Function().IgnoredMessages(), ignored);
}

// MIDI messages for a port the installation does not have (the set-up has MIDI port 0 only),
// or acknowledging a packet that is not on its way, are ignored and counted.
TEST_F(CommandTransportTest, MidiMessagesNoPortTakesAreIgnoredAndCounted) {
    auto ignoredOnce = [&](std::initializer_list<std::uint8_t> message) {
        const ULONG ignored = Function().IgnoredMessages();
        DeviceSends(message);
        EXPECT_EQ(Function().IgnoredMessages(), ignored + 1) << int(*message.begin());
    };
    ignoredOnce({23, 3, 0x90, 0x3C, 0x40}); // MIDI input of port 7
    ignoredOnce({135, 3, 0, 4, 60});        // acknowledgement on port 7
    ignoredOnce({167, 0});                  // reset of port 7
    ignoredOnce({128, 3, 0, 0, 60});        // acknowledgement on port 0 with nothing sent
}

// Interface 0 with its interrupt OUT pipe only: the start fails at the message path.
TEST_F(DriverMachineTest, APathWithoutItsInPipeFailsTheStart) {
    InstallDriver();
    QuintaraConfig config = ApplicationDevice();
    config.faults.descriptors.push_back({peers::quintara::DescriptorFaultKind::EndpointCount, 1});
    const unsigned port = Plug(config);
    EXPECT_EQ(StateOf(port), DeviceState::Failed);
    ASSERT_FALSE(K().Events().Entries().empty());
    EXPECT_EQ(LogTexts(), std::vector<std::u16string>{u"Setup msg path failed."});
    EXPECT_EQ(K().Events().Entries()[0].finalStatus, AsNtStatus(ZENTOR_STATUS_NO_SUCH_EP));
}

} // namespace
} // namespace driver_test
