#include "driver/tests/message_path_fixture.h"

namespace driver_test {

namespace {

VOID RecordDone(PVOID context, DeviceCommand*) {
    auto* issued = static_cast<IssuedCommand*>(context);
    issued->completedMs = static_cast<LONGLONG>(KeQueryInterruptTime() / 10000);
    KeSetEvent(&issued->done, IO_NO_INCREMENT, FALSE);
}

} // namespace

void MessagePathTest::SetUp() {
    DriverMachineTest::SetUp();
    InstallDriver();
    port_ = Plug(ApplicationDevice());
    function_ = FunctionDevice(port_);
    ASSERT_NE(function_, nullptr);
    ASSERT_EQ(StateOf(port_), DeviceState::Started);
}

void MessagePathTest::Issue(IssuedCommand& issued, UCHAR code, UCHAR length, ULONG timeoutMs,
                            std::initializer_list<UCHAR> arguments) {
    issued.command.Initialize(code, length, timeoutMs);
    ULONG at = kCommandArguments;
    for (UCHAR byte : arguments)
        issued.command.Message[at++] = byte;
    KeInitializeEvent(&issued.done, NotificationEvent, FALSE);
    issued.command.Done = RecordDone;
    issued.command.DoneContext = &issued;
    AsDriver([&] { Function().Transport().Submit(&issued.command); }, false);
}

NTSTATUS MessagePathTest::Await(IssuedCommand& issued, LONGLONG limitMs) {
    LARGE_INTEGER limit;
    limit.QuadPart = -limitMs * 10000;
    const NTSTATUS wait = KeWaitForSingleObject(&issued.done, Executive, KernelMode, FALSE, &limit);
    EXPECT_EQ(wait, STATUS_SUCCESS) << "the command was never completed";
    return wait == STATUS_SUCCESS ? issued.command.Status : wait;
}

NTSTATUS MessagePathTest::ReadRegister(UCHAR reg, USHORT* value) {
    return AsDriver([&] { return Function().RegisterAccess(reg | 0x80, 0, value); });
}

USHORT MessagePathTest::DeviceRegister(unsigned reg) {
    return Plane().Lock()->registers.Read(reg);
}

void MessagePathTest::AwaitDelivery(std::size_t before) {
    // The device answers in order and the host takes one message at a time, dispatching each
    // before it asks for the next: once a register read has its answer, the messages queued
    // before it have been dispatched.
    USHORT value = 0;
    EXPECT_EQ(ReadRegister(7, &value), STATUS_SUCCESS);
    EXPECT_GT(Plane().Lock()->messages.Delivered().size(), before + 1);
}

void MessagePathTest::DeviceSends(std::initializer_list<std::uint8_t> bytes) {
    std::size_t before = 0;
    {
        auto plane = Plane().Lock();
        before = plane->messages.Delivered().size();
        plane->messages.QueueRaw(plane.Now(), std::span(bytes.begin(), bytes.size()));
    }
    AwaitDelivery(before);
}

void MessagePathTest::DeviceSendsHostile(peers::quintara::HostileMessage kind) {
    std::size_t before = 0;
    {
        auto plane = Plane().Lock();
        before = plane->messages.Delivered().size();
        plane->messages.QueueHostile(plane.Now(), kind);
    }
    AwaitDelivery(before);
}

} // namespace driver_test
