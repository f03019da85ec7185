// Isochronous transfers on bus time: continuous IN and OUT streams with every packet served
// once in its own microframe, IN data present in the buffer as soon as its frame has passed,
// start-frame and packet checks, packets longer than the endpoint, frame numbers that wrap,
// full speed, and a device that vanishes in the middle of a stream.
#include <cstring>

#include "platform/kernel/completion_probe.h"
#include "platform/kernel/driver_scope.h"
#include "platform/usb/tests/scripted_device.h"
#include "platform/usb/tests/usb_fixture.h"

namespace usbtest {
namespace {

using platform::usb::BusClock;
using platform::usb::Response;

class IsoTest : public UsbTest {
protected:
    void Start(ScriptedDevice::Options options = {}) {
        Install(u"USB\\VID_1234&PID_5678");
        device_ = &Make<ScriptedDevice>(options);
        f_ = PlugStarted(*device_, &port_);
        ASSERT_NE(f_, nullptr);
        ASSERT_EQ(f_->SelectConfiguration(), STATUS_SUCCESS);
        ASSERT_EQ(f_->SelectAlternate(1, 1), STATUS_SUCCESS);
    }
    bool High() const { return options_.speed == platform::usb::Speed::High; }

    // An isochronous URB with `packets` packets of `size` bytes each, starting `lead` frames
    // after the current one.
    PURB IsoUrb(UCHAR address, ULONG packets, ULONG size, LONG lead) {
        storage_.assign(GET_ISO_URB_SIZE(packets < 1 ? 1 : packets), 0);
        data_.assign(static_cast<std::size_t>(packets < 1 ? 1 : packets) * 1024, 0x5A);
        auto* urb = reinterpret_cast<PURB>(storage_.data());
        auto& t = urb->UrbIsochronousTransfer;
        t.Hdr.Length = static_cast<USHORT>(storage_.size());
        t.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
        t.PipeHandle = f_->Pipe(address).handle;
        t.TransferFlags = USB_ENDPOINT_DIRECTION_IN(address) ? USBD_TRANSFER_DIRECTION_IN : 0;
        t.TransferBufferLength = packets * 1024;
        t.TransferBuffer = data_.data();
        t.StartFrame = Host().Now().frame + static_cast<ULONG>(lead);
        t.NumberOfPackets = packets;
        for (ULONG i = 0; i < packets; ++i) {
            t.IsoPacket[i].Offset = i * 1024;
            t.IsoPacket[i].Length = size;
        }
        return urb;
    }

    ScriptedDevice::Options options_;
    ScriptedDevice* device_ = nullptr;
    Function* f_ = nullptr;
    unsigned port_ = 0;
    std::vector<UCHAR> storage_, data_;
};

// Every packet of `records` in its own microframe, frames one after another from `first`.
void ExpectContiguous(const std::vector<IsoRecord>& records, ULONG first, unsigned perFrame) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i].frame, first + static_cast<ULONG>(i / perFrame)) << "packet " << i;
        ASSERT_EQ(records[i].microframe, perFrame == 8 ? i % 8 : 0) << "packet " << i;
    }
}

TEST_F(IsoTest, InAndOutStreamsServeEveryPacketOnceInItsMicroframe) {
    Start();
    const ULONG first = Host().Now().frame + 5;
    ASSERT_EQ(f_->StartStream(f_->Pipe(0x83), 2, 32, 0), STATUS_SUCCESS);
    ASSERT_EQ(f_->StartStream(f_->Pipe(0x03), 2, 32, 100), STATUS_SUCCESS);
    RunFor(250);
    f_->StopStream(0x83);
    f_->StopStream(0x03);

    const StreamStats in = f_->Stats(0x83), out = f_->Stats(0x03);
    EXPECT_EQ(in.failedTransfers, 0u);
    EXPECT_EQ(out.failedTransfers, 0u);
    EXPECT_GE(in.transfersDone, 60u); // 4 ms per transfer over 250 ms
    EXPECT_EQ(in.packetsGood, in.transfersDone * 32);
    EXPECT_EQ(in.packetsBad, 0u);
    EXPECT_EQ(in.bytes, in.transfersDone * 32ull * 64);
    EXPECT_EQ(out.packetsGood, out.transfersDone * 32);
    EXPECT_EQ(out.bytes, out.transfersDone * 32ull * 100);

    const auto inRecords = device_->Iso(0x83), outRecords = device_->Iso(0x03);
    EXPECT_EQ(inRecords.size(), in.packetsGood) << "the device saw exactly the packets served";
    EXPECT_EQ(outRecords.size(), out.packetsGood);
    ExpectContiguous(inRecords, first, 8);
    ExpectContiguous(outRecords, first, 8);
    for (const IsoRecord& r : inRecords)
        ASSERT_EQ(r.length, 200u) << "IN packets are sized to the endpoint";
    for (const IsoRecord& r : outRecords)
        ASSERT_EQ(r.length, 100u);
}

TEST_F(IsoTest, InPacketsAreInTheBufferOnceTheirFrameHasPassed) {
    Start();
    const ULONG start = Host().Now().frame + 2;
    ASSERT_EQ(f_->StartStream(f_->Pipe(0x83), 1, 16, 0, 2), STATUS_SUCCESS);
    const URB* urb = f_->InFlightUrb(0x83, 0);
    const UCHAR* buffer = f_->InFlightBuffer(0x83, 0);
    const LONGLONG firstPassed =
        BusClock::FrameStart(Host().Clock().IndexOf(start + 1, BusClock::FrameIndex(NowTicks())));
    ASSERT_TRUE(RunUntil([&] { return NowTicks() >= firstPassed; }));
    EXPECT_EQ(f_->Stats(0x83).transfersDone, 0u) << "still in flight";
    const auto& t = urb->UrbIsochronousTransfer;
    for (ULONG i = 0; i < 16; ++i) {
        const UCHAR* packet = buffer + 1024 * i;
        if (i < 8) {
            ULONG frame = 0, microframe = 0;
            std::memcpy(&frame, packet, 4);
            std::memcpy(&microframe, packet + 4, 4);
            EXPECT_EQ(frame, start) << i;
            EXPECT_EQ(microframe, i);
            EXPECT_EQ(t.IsoPacket[i].Length, 64u);
            EXPECT_EQ(t.IsoPacket[i].Status, USBD_STATUS_SUCCESS);
        } else {
            EXPECT_EQ(packet[0], 0x5A) << "packet " << i << " is not due yet";
            EXPECT_EQ(t.IsoPacket[i].Status, static_cast<USBD_STATUS>(0xFFFFFFFF));
        }
    }
    f_->StopStream(0x83);
    EXPECT_EQ(f_->Stats(0x83).transfersDone, 1u);
    EXPECT_EQ(NowTicks(), firstPassed + kTicksPerMs) << "completed after its last packet";
}

struct StartCase {
    const char* name;
    ULONG packets;
    LONG lead; // frames after the current one
    ULONG flags;
    USBD_STATUS urbStatus;
    NTSTATUS status;
};

// Test names show the case by its name.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class IsoStartChecks : public IsoTest, public testing::WithParamInterface<StartCase> {};

TEST_P(IsoStartChecks, TakeOnlyTransfersTheBusCanSchedule) {
    Start();
    const StartCase& c = GetParam();
    PURB urb = IsoUrb(0x83, c.packets, 0, c.lead);
    urb->UrbIsochronousTransfer.TransferFlags |= c.flags;
    EXPECT_EQ(f_->Submit(*urb, 0), c.status);
    EXPECT_EQ(urb->UrbHeader.Status, c.urbStatus);
    if (!NT_SUCCESS(c.status)) {
        EXPECT_TRUE(device_->Iso(0x83).empty());
    } else {
        EXPECT_EQ(device_->Iso(0x83).size(), c.packets);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, IsoStartChecks,
    testing::Values(
        StartCase{"NextFrame", 8, 1, 0, USBD_STATUS_SUCCESS, STATUS_SUCCESS},
        StartCase{"FurthestAhead", 8, USBD_ISO_START_FRAME_RANGE, 0, USBD_STATUS_SUCCESS,
                  STATUS_SUCCESS},
        StartCase{"CurrentFrame", 8, 0, 0, USBD_STATUS_BAD_START_FRAME, STATUS_UNSUCCESSFUL},
        StartCase{"Past", 8, -3, 0, USBD_STATUS_BAD_START_FRAME, STATUS_UNSUCCESSFUL},
        StartCase{"TooFarAhead", 8, USBD_ISO_START_FRAME_RANGE + 1, 0, USBD_STATUS_BAD_START_FRAME,
                  STATUS_UNSUCCESSFUL},
        StartCase{"NotWholeFrames", 12, 2, 0, USBD_STATUS_INVALID_PARAMETER,
                  STATUS_INVALID_PARAMETER},
        StartCase{"NoPackets", 0, 2, 0, USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER},
        StartCase{"TooManyPackets", USBD_MAX_ISO_PACKETS + 8, 2, 0, USBD_STATUS_INVALID_PARAMETER,
                  STATUS_INVALID_PARAMETER},
        StartCase{"AsSoonAsPossible", 8, 2, USBD_START_ISO_TRANSFER_ASAP,
                  USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER}),
    [](const auto& info) { return info.param.name; });

TEST_F(IsoTest, ATransferOverlappingAQueuedOneIsRefused) {
    Start();
    PURB first = IsoUrb(0x83, 32, 0, 2); // frames +2 to +5
    std::vector<UCHAR> keepData = data_, keepUrb = storage_;
    first = reinterpret_cast<PURB>(keepUrb.data());
    first->UrbIsochronousTransfer.TransferBuffer = keepData.data();
    Function::Pending* pending = f_->Begin(*first);
    PURB overlapping = IsoUrb(0x83, 8, 0, 5);
    EXPECT_EQ(f_->Submit(*overlapping, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(overlapping->UrbHeader.Status, USBD_STATUS_BAD_START_FRAME);
    PURB after = IsoUrb(0x83, 8, 0, 6);
    Function::Pending* next = f_->Begin(*after);
    EXPECT_EQ(f_->End(pending, 0), STATUS_SUCCESS);
    EXPECT_EQ(f_->End(next, 0), STATUS_SUCCESS);
    EXPECT_EQ(device_->Iso(0x83).size(), 40u);
}

TEST_F(IsoTest, OutPacketsLongerThanTheEndpointFailOneByOne) {
    Start();
    PURB urb = IsoUrb(0x03, 8, 100, 2);
    urb->UrbIsochronousTransfer.IsoPacket[3].Length = 101;
    EXPECT_EQ(f_->Submit(*urb, 0), STATUS_SUCCESS);
    const auto& t = urb->UrbIsochronousTransfer;
    EXPECT_EQ(t.ErrorCount, 1u);
    EXPECT_EQ(t.IsoPacket[3].Status, USBD_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(t.IsoPacket[4].Status, USBD_STATUS_SUCCESS);
    EXPECT_EQ(device_->Iso(0x03).size(), 7u) << "the long packet never reached the device";

    urb = IsoUrb(0x03, 8, 101, 2);
    EXPECT_EQ(f_->Submit(*urb, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
    EXPECT_EQ(urb->UrbIsochronousTransfer.ErrorCount, 8u);
}

TEST_F(IsoTest, PacketOffsetsAndLengthsMustLieInTheBuffer) {
    Start();
    PURB urb = IsoUrb(0x03, 8, 100, 2);
    urb->UrbIsochronousTransfer.IsoPacket[7].Offset = 8 * 1024 - 50; // 100 bytes from there
    EXPECT_EQ(f_->Submit(*urb, 0), STATUS_INVALID_PARAMETER);
    urb = IsoUrb(0x83, 8, 0, 2);
    urb->UrbIsochronousTransfer.IsoPacket[5].Offset = 100; // before packet 4's
    EXPECT_EQ(f_->Submit(*urb, 0), STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(device_->Iso(0x83).empty());
    EXPECT_TRUE(device_->Iso(0x03).empty());
}

TEST_F(IsoTest, PacketsTheDeviceDoesNotAnswerCarryTheirStatus) {
    Start();
    device_->SetIsoInResponse(Response::NoResponse);
    PURB urb = IsoUrb(0x83, 8, 0, 2);
    EXPECT_EQ(f_->Submit(*urb, 0), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(urb->UrbHeader.Status, USBD_STATUS_ISOCH_REQUEST_FAILED);
    EXPECT_EQ(urb->UrbIsochronousTransfer.IsoPacket[0].Status, USBD_STATUS_DEV_NOT_RESPONDING);
    EXPECT_EQ(urb->UrbIsochronousTransfer.IsoPacket[0].Length, 0u);
}

class IsoWrapTest : public IsoTest {
protected:
    HostOptions Options() const override {
        HostOptions o;
        o.initialFrame = 0xFFFFFFFFu - 40; // wraps a few dozen milliseconds in
        return o;
    }
};

TEST_F(IsoWrapTest, StreamsCarryOnWhenTheFrameNumberWraps) {
    Start();
    const ULONG first = Host().Now().frame + 5;
    ASSERT_EQ(f_->StartStream(f_->Pipe(0x83), 2, 16, 0), STATUS_SUCCESS);
    RunFor(100);
    f_->StopStream(0x83);
    EXPECT_LT(Host().Now().frame, 100u) << "the frame number wrapped";
    const StreamStats stats = f_->Stats(0x83);
    EXPECT_EQ(stats.failedTransfers, 0u);
    EXPECT_EQ(stats.packetsGood, stats.transfersDone * 16);
    ExpectContiguous(device_->Iso(0x83), first, 8);
}

TEST_F(IsoTest, AFullSpeedDeviceTakesOnePacketPerFrame) {
    options_.speed = platform::usb::Speed::Full;
    Start(options_);
    const ULONG first = Host().Now().frame + 2;
    PURB urb = IsoUrb(0x83, 10, 0, 2);
    const LONGLONG start = NowTicks();
    EXPECT_EQ(f_->Submit(*urb, 0), STATUS_SUCCESS);
    EXPECT_EQ(NowTicks(), BusClock::FrameStart(BusClock::FrameIndex(start) + 12));
    const auto records = device_->Iso(0x83);
    ASSERT_EQ(records.size(), 10u);
    ExpectContiguous(records, first, 1);
}

TEST_F(IsoTest, AVanishingDeviceFailsEveryPendingTransferAndNewOnes) {
    Start();
    device_->VanishAtIsoPacket(100);
    ASSERT_EQ(f_->StartStream(f_->Pipe(0x83), 2, 16, 0), STATUS_SUCCESS);
    ASSERT_EQ(f_->StartStream(f_->Pipe(0x03), 2, 16, 40), STATUS_SUCCESS);
    URB message{};
    std::vector<UCHAR> data(64);
    UsbBuildInterruptOrBulkTransferRequest(&message, sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER),
                                           f_->Pipe(0x81).handle, data.data(), nullptr, 64,
                                           USBD_TRANSFER_DIRECTION_IN, nullptr);
    Function::Pending* in = f_->Begin(message);
    device_->SetVendorHook([](const platform::usb::SetupPacket&, std::span<std::uint8_t>) {
        return platform::usb::ControlAnswer{Response::NoResponse, 0, 0};
    });
    URB vendor{};
    UsbBuildVendorRequest(&vendor, URB_FUNCTION_VENDOR_DEVICE,
                          sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 0x20, 0, 0, nullptr,
                          nullptr, 0, nullptr);
    Function::Pending* control = f_->Begin(vendor);
    S().ArmHold(platform::usb::kHubReportHold); // the PnP manager hears of it later

    EXPECT_EQ(f_->End(in, 0), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(message.UrbHeader.Status, USBD_STATUS_DEVICE_GONE);
    EXPECT_EQ(f_->End(control, 0), STATUS_DEVICE_NOT_CONNECTED);
    f_->StopStream(0x83);
    f_->StopStream(0x03);
    EXPECT_EQ(f_->Stats(0x83).lastIrpStatus, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(f_->Stats(0x03).lastIrpStatus, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(f_->Stats(0x83).lastUrbStatus, USBD_STATUS_DEVICE_GONE);
    // New requests fail the same way, at once.
    const LONGLONG now = NowTicks();
    EXPECT_EQ(f_->Vendor(true, 1, 0, 0, data.data(), 4, nullptr), STATUS_DEVICE_NOT_CONNECTED);
    ULONG frame = 0;
    EXPECT_EQ(f_->CurrentFrame(&frame), STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(NowTicks(), now);

    S().ReleaseHold(platform::usb::kHubReportHold);
    ASSERT_TRUE(RunUntil([] { return Current() == nullptr && Unloads() == 1; }));
    EXPECT_FALSE(Host().Status(port_).plugged) << "a vanished device stays off the bus";
}

// Sends a vendor request from inside the completion of the `at`-th isochronous transfer (while
// the bus timer's DPC completes what it served) and notes when that completion ran and when
// the request's own completion did.
class SendFromCompletion : public platform::kernel::CompletionProbe {
public:
    SendFromCompletion(Function& f, Scheduler& scheduler, ULONG at)
        : f_(f), scheduler_(scheduler), at_(at) {
        UsbBuildVendorRequest(&vendor, URB_FUNCTION_VENDOR_DEVICE,
                              sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), 0, 0, 0x20, 0, 0,
                              nullptr, nullptr, 0, nullptr);
    }
    void BeforeRoutine(PIRP, PIO_STACK_LOCATION completed) override {
        const auto* urb = static_cast<const URB*>(completed->Parameters.Others.Argument1);
        if (urb == &vendor) {
            doneAt = scheduler_.Now();
        } else if (urb != nullptr && urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER &&
                   ++isochronous_ == at_) {
            sentAt = scheduler_.Now();
            pending = f_.Begin(vendor);
        }
    }
    void AfterRoutine(PIRP, PIO_STACK_LOCATION) override {}

    URB vendor{};
    Function::Pending* pending = nullptr;
    LONGLONG sentAt = -1;
    LONGLONG doneAt = -1;

private:
    Function& f_;
    Scheduler& scheduler_;
    const ULONG at_;
    ULONG isochronous_ = 0;
};

TEST_F(IsoTest, ARequestSentWhileTheBusCompletesTransfersIsServedInTheNextMicroframe) {
    Start();
    // 1 ms transfers: the bus timer's next moment is the coming frame's end, later than the
    // request's microframe, which must not wait for it.
    ASSERT_EQ(f_->StartStream(f_->Pipe(0x83), 2, 8, 0), STATUS_SUCCESS);
    SendFromCompletion probe(*f_, S(), 5);
    platform::kernel::SetCompletionProbe(&probe);
    RunFor(20);
    platform::kernel::SetCompletionProbe(nullptr);
    ASSERT_NE(probe.pending, nullptr);
    EXPECT_EQ(f_->End(probe.pending, 0), STATUS_SUCCESS);
    f_->StopStream(0x83);
    EXPECT_EQ(f_->Stats(0x83).failedTransfers, 0u);
    ASSERT_GE(probe.sentAt, 0);
    EXPECT_EQ(probe.doneAt, BusClock::NextMicroframe(probe.sentAt));
}

} // namespace
} // namespace usbtest
