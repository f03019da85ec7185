// Control, interrupt and bulk transfers through the host: the rules a client driver relies
// on (short control data, bytes accepted, one message per interrupt IN transfer, OUT order,
// no maximum transfer size), late and missing answers on bus time, stalls and pipe resets,
// the checks every URB passes, and configuration and interface selection with stale handles.
#include <cstring>

#include "platform/kernel/driver_scope.h"
#include "platform/usb/tests/scripted_device.h"
#include "platform/usb/tests/usb_fixture.h"

namespace usbtest {
namespace {

using platform::usb::BusClock;
using platform::usb::BusTime;
using platform::usb::ControlAnswer;
using platform::usb::InSchedule;
using platform::usb::Response;
using platform::usb::SetupPacket;

class ConfiguredTest : public UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        Install(u"USB\\VID_1234&PID_5678");
        device_ = &Make<ScriptedDevice>();
        f_ = PlugStarted(*device_, &port_);
        ASSERT_NE(f_, nullptr);
        ASSERT_EQ(f_->SelectConfiguration(), STATUS_SUCCESS);
    }

    struct Outcome {
        NTSTATUS status;
        USBD_STATUS urbStatus;
        ULONG length;
    };
    Outcome VendorUrb(bool in, ULONG length, ULONG timeoutMs = 500) {
        buffer_.assign(64, 0);
        URB urb{};
        UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                              sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              in ? USBD_TRANSFER_DIRECTION_IN : 0, 0, 0x10, 0x1234, 7,
                              buffer_.data(), nullptr, length, nullptr);
        const NTSTATUS status = f_->Submit(urb, timeoutMs);
        return {status, urb.UrbHeader.Status,
                urb.UrbControlVendorClassRequest.TransferBufferLength};
    }
    Outcome Bulk(UCHAR address, bool in, ULONG length, ULONG timeoutMs = 500) {
        buffer_.resize(std::max<std::size_t>(length, 64));
        URB urb{};
        UsbBuildInterruptOrBulkTransferRequest(
            &urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), f_->Pipe(address).handle, buffer_.data(),
            nullptr, length, in ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : 0, nullptr);
        const NTSTATUS status = f_->Submit(urb, timeoutMs);
        return {status, urb.UrbHeader.Status, urb.UrbBulkOrInterruptTransfer.TransferBufferLength};
    }

    ScriptedDevice* device_ = nullptr;
    Function* f_ = nullptr;
    unsigned port_ = 0;
    std::vector<UCHAR> buffer_;
};

struct ControlCase {
    const char* name;
    bool in;
    ULONG length;
    ControlAnswer answer;
    NTSTATUS status;
    USBD_STATUS urbStatus;
    ULONG transferred;
    LONGLONG delayMs; // after the microframe the request went out in
};

// Test names show the case by its name.
void PrintTo(const ControlCase& c, std::ostream* os) {
    *os << c.name;
}

class ControlRules : public ConfiguredTest, public testing::WithParamInterface<ControlCase> {};

TEST_P(ControlRules, CompleteAsTheDeviceAnswers) {
    const ControlCase& c = GetParam();
    SetupPacket seen{};
    device_->SetVendorHook([&](const SetupPacket& s, std::span<std::uint8_t> data) {
        seen = s;
        if (s.bmRequestType & 0x80)
            std::fill(data.begin(), data.end(), std::uint8_t{0x3C});
        return c.answer;
    });
    const LONGLONG start = NowTicks();
    const Outcome o = VendorUrb(c.in, c.length);
    EXPECT_EQ(o.status, c.status);
    EXPECT_EQ(o.urbStatus, c.urbStatus);
    if (NT_SUCCESS(o.status)) {
        EXPECT_EQ(o.length, c.transferred);
    }
    EXPECT_EQ(NowTicks(), BusClock::NextMicroframe(start) + c.delayMs * kTicksPerMs);
    EXPECT_EQ(seen.bmRequestType, c.in ? 0xC0 : 0x40);
    EXPECT_EQ(seen.bRequest, 0x10);
    EXPECT_EQ(seen.wValue, 0x1234);
    EXPECT_EQ(seen.wIndex, 7);
    EXPECT_EQ(seen.wLength, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlRules,
    testing::Values(
        ControlCase{
            "FullIn", true, 32, {Response::Ack, 32, 0}, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 32, 0},
        ControlCase{
            "ShortIn", true, 32, {Response::Ack, 5, 0}, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 5, 0},
        ControlCase{"PartlyTakenOut",
                    false,
                    8,
                    {Response::Ack, 3, 0},
                    STATUS_SUCCESS,
                    USBD_STATUS_SUCCESS,
                    3,
                    0},
        ControlCase{"AnswerLongerThanAsked",
                    true,
                    4,
                    {Response::Ack, 40, 0},
                    STATUS_SUCCESS,
                    USBD_STATUS_SUCCESS,
                    4,
                    0},
        ControlCase{
            "Late", true, 8, {Response::Ack, 8, 30}, STATUS_SUCCESS, USBD_STATUS_SUCCESS, 8, 30},
        ControlCase{"Stall",
                    true,
                    8,
                    {Response::Stall, 0, 0},
                    STATUS_UNSUCCESSFUL,
                    USBD_STATUS_STALL_PID,
                    0,
                    0},
        ControlCase{"Error",
                    false,
                    8,
                    {Response::Error, 0, 0},
                    STATUS_UNSUCCESSFUL,
                    USBD_STATUS_XACT_ERROR,
                    0,
                    0}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConfiguredTest, ARequestTheDeviceNeverAnswersWaitsForTheCallersTimeOut) {
    bool answer = false;
    device_->SetVendorHook([&](const SetupPacket&, std::span<std::uint8_t> data) {
        return answer ? ControlAnswer{Response::Ack, data.size(), 0}
                      : ControlAnswer{Response::NoResponse, 0, 0};
    });
    const LONGLONG start = NowTicks();
    const Outcome o = VendorUrb(true, 8, 500);
    EXPECT_EQ(o.status, STATUS_IO_TIMEOUT);
    EXPECT_EQ(o.urbStatus, USBD_STATUS_CANCELED);
    EXPECT_EQ(NowTicks() - start, 500 * kTicksPerMs) << "pending until the caller cancelled it";
    // The default pipe is free again.
    answer = true;
    EXPECT_EQ(VendorUrb(true, 8).status, STATUS_SUCCESS);
    // Without a time-out of its own the request would stay pending for good.
    answer = false;
    Function::Pending* pending = nullptr;
    URB urb{};
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 0x11, 0, 0, nullptr,
                          nullptr, 0, nullptr);
    pending = f_->Begin(urb);
    RunFor(60'000);
    EXPECT_FALSE(f_->Done(pending));
    EXPECT_EQ(f_->End(pending, 1), STATUS_IO_TIMEOUT);
}

TEST_F(ConfiguredTest, InterruptInCompletesInTheMicroframeTheMessageIsDue) {
    const BusTime now = Host().Now();
    const BusTime due{now.frame + 3, 5};
    device_->QueueMessage({1, 2, 3, 4, 5}, due);
    const Outcome o = Bulk(0x81, true, 64, 0);
    EXPECT_EQ(o.status, STATUS_SUCCESS);
    EXPECT_EQ(o.length, 5u);
    EXPECT_EQ(std::vector<UCHAR>(buffer_.begin(), buffer_.begin() + 5),
              (std::vector<UCHAR>{1, 2, 3, 4, 5}));
    EXPECT_EQ(Host().Now().frame, due.frame);
    EXPECT_EQ(Host().Now().microframe, due.microframe);
    EXPECT_LE(device_->InPolls(), 3u) << "asked when it could have something, not every frame";
}

TEST_F(ConfiguredTest, EachInterruptInTransferCarriesOneMessage) {
    device_->QueueMessage({9, 9});
    device_->QueueMessage(std::vector<std::uint8_t>(20, 7));
    const Outcome first = Bulk(0x81, true, 64);
    EXPECT_EQ(first.length, 2u);
    const Outcome second = Bulk(0x81, true, 64);
    EXPECT_EQ(second.length, 20u);
    EXPECT_EQ(buffer_[19], 7);
}

struct PollCase {
    const char* name;
    std::optional<InSchedule> schedule;
    unsigned maxPolls; // over 100 ms with nothing to send
};

// Test names show the case by its name.
void PrintTo(const PollCase& c, std::ostream* os) {
    *os << c.name;
}

class IdlePolling : public ConfiguredTest, public testing::WithParamInterface<PollCase> {};

TEST_P(IdlePolling, FollowsWhatTheDeviceSaysOfItsNextMessage) {
    device_->ForceSchedule(GetParam().schedule);
    const unsigned before = device_->InPolls();
    const LONGLONG start = NowTicks();
    const Outcome o = Bulk(0x81, true, 64, 100);
    EXPECT_EQ(o.status, STATUS_IO_TIMEOUT);
    EXPECT_EQ(NowTicks() - start, 100 * kTicksPerMs);
    EXPECT_LE(device_->InPolls() - before, GetParam().maxPolls);
    EXPECT_GE(device_->InPolls() - before, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IdlePolling,
    testing::Values(PollCase{"NothingExpected", std::nullopt, 1},
                    PollCase{"EveryFrame", InSchedule{InSchedule::Kind::EveryFrame, {}}, 101}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConfiguredTest, AMessageQueuedLaterWakesAWaitingTransfer) {
    URB urb{};
    buffer_.assign(64, 0);
    UsbBuildInterruptOrBulkTransferRequest(
        &urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), f_->Pipe(0x81).handle, buffer_.data(),
        nullptr, 64, USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, nullptr);
    Function::Pending* pending = f_->Begin(urb);
    RunFor(1000);
    EXPECT_FALSE(f_->Done(pending));
    const LONGLONG queued = NowTicks();
    device_->QueueMessage({42}); // the device tells the host through its port
    EXPECT_EQ(f_->End(pending, 0), STATUS_SUCCESS);
    EXPECT_EQ(NowTicks(), BusClock::NextMicroframe(queued));
    EXPECT_EQ(buffer_[0], 42);
}

TEST_F(ConfiguredTest, OutTransfersArriveInOrderWithoutASizeLimit) {
    for (UCHAR i = 1; i <= 5; ++i) {
        buffer_.assign(i, i);
        ULONG sent = 0;
        ASSERT_EQ(f_->Transfer(f_->Pipe(0x01).handle, false, buffer_.data(), i, &sent),
                  STATUS_SUCCESS);
        EXPECT_EQ(sent, i);
    }
    const auto outs = device_->OutTransfers(0x01);
    ASSERT_EQ(outs.size(), 5u);
    for (UCHAR i = 1; i <= 5; ++i)
        EXPECT_EQ(outs[i - 1], std::vector<std::uint8_t>(i, i));
    // Twice the pipe's maximum transfer size in one transfer.
    const Outcome big = Bulk(0x02, false, 8192);
    EXPECT_EQ(big.status, STATUS_SUCCESS);
    EXPECT_EQ(big.length, 8192u);
    ASSERT_EQ(device_->OutTransfers(0x02).size(), 1u);
    EXPECT_EQ(device_->OutTransfers(0x02)[0].size(), 8192u);
}

TEST_F(ConfiguredTest, AStallHaltsThePipeUntilItIsReset) {
    device_->SetOutResponse(Response::Stall);
    Outcome o = Bulk(0x01, false, 4);
    EXPECT_EQ(o.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(o.urbStatus, USBD_STATUS_STALL_PID);
    device_->SetOutResponse(Response::Ack);
    o = Bulk(0x01, false, 4);
    EXPECT_EQ(o.urbStatus, USBD_STATUS_ENDPOINT_HALTED);
    EXPECT_TRUE(device_->OutTransfers(0x01).empty()) << "a halted pipe sends nothing";

    ASSERT_EQ(f_->ResetPipe(f_->Pipe(0x01).handle), STATUS_SUCCESS);
    const SetupPacket clear = device_->Setups().back();
    EXPECT_EQ(clear.bmRequestType, 0x02);
    EXPECT_EQ(clear.bRequest, USB_REQUEST_CLEAR_FEATURE);
    EXPECT_EQ(clear.wValue, USB_FEATURE_ENDPOINT_STALL);
    EXPECT_EQ(clear.wIndex, 0x01);
    EXPECT_EQ(device_->Resets(), std::vector<std::uint8_t>{0x01});
    EXPECT_EQ(Bulk(0x01, false, 4).status, STATUS_SUCCESS);
}

TEST_F(ConfiguredTest, AbortCancelsThePipesPendingTransfers) {
    URB a{}, b{};
    std::vector<UCHAR> data(64);
    for (URB* urb : {&a, &b})
        UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                               f_->Pipe(0x81).handle, data.data(), nullptr, 64,
                                               USBD_TRANSFER_DIRECTION_IN, nullptr);
    Function::Pending* first = f_->Begin(a);
    Function::Pending* second = f_->Begin(b);
    RunFor(5);
    ASSERT_EQ(f_->AbortPipe(f_->Pipe(0x81).handle), STATUS_SUCCESS);
    EXPECT_EQ(f_->End(first), STATUS_CANCELLED);
    EXPECT_EQ(f_->End(second), STATUS_CANCELLED);
    EXPECT_EQ(a.UrbHeader.Status, USBD_STATUS_CANCELED);
    EXPECT_EQ(device_->Resets(), std::vector<std::uint8_t>{0x81});
    device_->QueueMessage({1});
    EXPECT_EQ(Bulk(0x81, true, 64).status, STATUS_SUCCESS) << "the pipe works on";
}

struct UrbCase {
    const char* name;
    std::function<void(URB&, Function&, std::vector<UCHAR>&, PMDL)> build;
    USBD_STATUS urbStatus;
    NTSTATUS status;
};

// Test names show the case by its name.
void PrintTo(const UrbCase& c, std::ostream* os) {
    *os << c.name;
}

class UrbChecks : public ConfiguredTest, public testing::WithParamInterface<UrbCase> {};

TEST_P(UrbChecks, RefuseMalformedRequestsBeforeTheDevice) {
    std::vector<UCHAR> data(256);
    platform::kernel::DriverScope scope(f_->self->DriverObject);
    PMDL mdl = IoAllocateMdl(data.data(), 16, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    MmBuildMdlForNonPagedPool(mdl);
    std::vector<UCHAR> storage(GET_ISO_URB_SIZE(8) + 64);
    URB& urb = *reinterpret_cast<PURB>(storage.data());
    ASSERT_EQ(f_->SelectAlternate(1, 1), STATUS_SUCCESS);
    const std::size_t setupsBefore = device_->Setups().size();
    GetParam().build(urb, *f_, data, mdl);
    EXPECT_EQ(f_->Submit(urb), GetParam().status);
    EXPECT_EQ(urb.UrbHeader.Status, GetParam().urbStatus);
    EXPECT_EQ(device_->Setups().size(), setupsBefore);
    EXPECT_TRUE(device_->OutTransfers(0x01).empty());
    EXPECT_TRUE(device_->Iso(0x03).empty());
    IoFreeMdl(mdl);
}

void BulkOn(URB& urb, USBD_PIPE_HANDLE pipe, void* buffer, PMDL mdl, ULONG length) {
    UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER), pipe,
                                           buffer, mdl, length, 0, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UrbChecks,
    testing::Values(
        UrbCase{"UnknownFunction",
                [](URB& u, Function&, std::vector<UCHAR>&, PMDL) {
                    u.UrbHeader.Length = sizeof(_URB_PIPE_REQUEST);
                    u.UrbHeader.Function = 0x0033;
                },
                USBD_STATUS_INVALID_URB_FUNCTION, STATUS_INVALID_PARAMETER},
        UrbCase{"HeaderTooShort",
                [](URB& u, Function& f, std::vector<UCHAR>& d, PMDL) {
                    BulkOn(u, f.Pipe(0x01).handle, d.data(), nullptr, 4);
                    u.UrbHeader.Length = 100;
                },
                USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        UrbCase{"UnknownPipe",
                [](URB& u, Function&, std::vector<UCHAR>& d, PMDL) {
                    BulkOn(u, reinterpret_cast<USBD_PIPE_HANDLE>(0x77), d.data(), nullptr, 4);
                },
                USBD_STATUS_INVALID_PIPE_HANDLE, STATUS_INVALID_PARAMETER},
        UrbCase{"NoBuffer",
                [](URB& u, Function& f, std::vector<UCHAR>&, PMDL) {
                    BulkOn(u, f.Pipe(0x01).handle, nullptr, nullptr, 4);
                },
                USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        UrbCase{"MdlShorterThanTheLength",
                [](URB& u, Function& f, std::vector<UCHAR>&, PMDL mdl) {
                    BulkOn(u, f.Pipe(0x01).handle, nullptr, mdl, 17);
                },
                USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        UrbCase{"BulkRequestOnAnIsochronousPipe",
                [](URB& u, Function& f, std::vector<UCHAR>& d, PMDL) {
                    BulkOn(u, f.Pipe(0x03).handle, d.data(), nullptr, 4);
                },
                USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        UrbCase{"ControlDataAbove64K",
                [](URB& u, Function&, std::vector<UCHAR>& d, PMDL) {
                    UsbBuildVendorRequest(&u, URB_FUNCTION_VENDOR_DEVICE,
                                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 1, 0,
                                          0, d.data(), nullptr, 0x10000, nullptr);
                },
                USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        UrbCase{"InterfaceRecordBeyondTheUrb",
                [](URB& u, Function& f, std::vector<UCHAR>&, PMDL) {
                    UsbBuildSelectInterfaceRequest(&u, GET_SELECT_INTERFACE_REQUEST_SIZE(2),
                                                   f.configurationHandle, 1, 2);
                    u.UrbHeader.Length = GET_SELECT_INTERFACE_REQUEST_SIZE(1);
                },
                USBD_STATUS_BUFFER_TOO_SMALL, STATUS_INVALID_PARAMETER},
        UrbCase{"NoSuchAlternateSetting",
                [](URB& u, Function& f, std::vector<UCHAR>&, PMDL) {
                    UsbBuildSelectInterfaceRequest(&u, GET_SELECT_INTERFACE_REQUEST_SIZE(2),
                                                   f.configurationHandle, 1, 3);
                },
                USBD_STATUS_INTERFACE_NOT_FOUND, STATUS_INVALID_PARAMETER},
        UrbCase{"StaleConfigurationHandle",
                [](URB& u, Function&, std::vector<UCHAR>&, PMDL) {
                    UsbBuildSelectInterfaceRequest(&u, GET_SELECT_INTERFACE_REQUEST_SIZE(2),
                                                   reinterpret_cast<PVOID>(0x1), 1, 2);
                },
                USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER}),
    [](const auto& info) { return info.param.name; });

TEST_F(ConfiguredTest, SelectingAnInterfaceReplacesItsPipesAndStalesTheOldHandles) {
    const PipeInfo message = f_->Pipe(0x01);
    EXPECT_EQ(f_->Pipe(0x03).handle, nullptr) << "alternate setting 0 has no endpoints";
    ASSERT_EQ(f_->SelectAlternate(1, 1), STATUS_SUCCESS);
    const PipeInfo out1 = f_->Pipe(0x03), in1 = f_->Pipe(0x83);
    EXPECT_EQ(out1.type, UsbdPipeTypeIsochronous);
    EXPECT_EQ(out1.maxPacket, 100);
    EXPECT_EQ(in1.maxPacket, 200);
    EXPECT_EQ(device_->Alternate(), 1);

    ASSERT_EQ(f_->SelectAlternate(1, 2), STATUS_SUCCESS);
    EXPECT_EQ(f_->Pipe(0x83).maxPacket, 400);
    EXPECT_NE(f_->Pipe(0x83).handle, in1.handle);
    EXPECT_EQ(f_->AbortPipe(in1.handle), STATUS_INVALID_PARAMETER) << "stale after the switch";
    EXPECT_EQ(f_->Pipe(0x01).handle, message.handle) << "interface 0 keeps its pipes";
    buffer_.assign(4, 0);
    EXPECT_EQ(f_->Transfer(message.handle, false, buffer_.data(), 4, nullptr), STATUS_SUCCESS);

    ASSERT_EQ(f_->Deconfigure(), STATUS_SUCCESS);
    EXPECT_EQ(device_->Configuration(), 0);
    EXPECT_EQ(f_->Transfer(message.handle, false, buffer_.data(), 4, nullptr),
              STATUS_INVALID_PARAMETER)
        << "every handle is stale after deconfiguring";
}

TEST_F(ConfiguredTest, SelectingAnInterfaceCancelsTransfersOfItsOldPipes) {
    ASSERT_EQ(f_->SelectAlternate(1, 1), STATUS_SUCCESS);
    ASSERT_EQ(f_->StartStream(f_->Pipe(0x83), 2, 16, 0), STATUS_SUCCESS);
    RunFor(3);
    ASSERT_EQ(f_->SelectAlternate(1, 0), STATUS_SUCCESS);
    f_->StopStream(0x83);
    const StreamStats stats = f_->Stats(0x83);
    EXPECT_EQ(stats.lastIrpStatus, STATUS_CANCELLED);
    EXPECT_EQ(stats.lastUrbStatus, USBD_STATUS_CANCELED);
}

} // namespace
} // namespace usbtest
