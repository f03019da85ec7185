// The USB I/O layer against the emulated interface and a device with scripted descriptors:
// configuration descriptors the device gets wrong, alternate settings, pipes, and requests
// the device never answers. The device is on the bus without a function driver; the layer
// talks to its physical device object directly.
#include "driver/core/pool.h"
#include "driver/core/usb_pipe.h"
#include "driver/tests/driver_machine.h"
#include "driver/tests/raw_descriptor_device.h"

namespace driver_test {
namespace {

using peers::quintara::ControlFault;
using peers::quintara::ControlFaultKind;
using peers::quintara::DescriptorFaultKind;
using peers::quintara::RequestType;

class UsbIoTest : public DriverMachineTest {
protected:
    // Plugs a device no driver serves and aims the layer at its physical device object.
    void PlugBare(platform::usb::DeviceModel& model) {
        port_ = Host().Plug(model);
        Bare();
    }
    QuintaraDevice& PlugBare(const QuintaraConfig& config) {
        port_ = Plug(config);
        Bare();
        return Device(port_);
    }
    void Bare() {
        ASSERT_TRUE(RunUntil([&] { return StateOf(port_) == DeviceState::NoDriver; }));
        usb_.SetLowerDevice(Host().Status(port_).pdo);
    }
    void TearDown() override {
        configuration_.Clear();
        DriverMachineTest::TearDown();
    }
    ULONG ConfigurationBlocks() { return K().Pool().UsageOf(kTagUsbConfiguration).blocks; }

    unsigned port_ = 0;
    UsbDevice usb_;
    UsbConfiguration configuration_;
};

struct DescriptorCase {
    const char* name;
    DescriptorFaultKind kind;
    std::uint32_t value;
    NTSTATUS status;
};
void PrintTo(const DescriptorCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigurationFaults : public UsbIoTest, public testing::WithParamInterface<DescriptorCase> {};

TEST_P(ConfigurationFaults, RefuseTheConfigurationAndLeaveNothingBehind) {
    const DescriptorCase& c = GetParam();
    QuintaraDevice& device = PlugBare(ApplicationDevice());
    device.SetDescriptorFault(c.kind, c.value);
    EXPECT_EQ(configuration_.Load(usb_), c.status);
    EXPECT_FALSE(configuration_.Loaded());
    EXPECT_EQ(ConfigurationBlocks(), 0u);
    EXPECT_EQ(configuration_.Select(usb_), STATUS_UNSUCCESSFUL) << "nothing to select";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConfigurationFaults,
    testing::Values(DescriptorCase{"TotalLength8", DescriptorFaultKind::TotalLength, 8,
                                   STATUS_INVALID_PARAMETER},
                    DescriptorCase{"TotalLength4097", DescriptorFaultKind::TotalLength, 4097,
                                   STATUS_INVALID_PARAMETER},
                    DescriptorCase{"FirstAnswerShort", DescriptorFaultKind::ConfigurationShort, 8,
                                   STATUS_INVALID_BLOCK_LENGTH},
                    // wTotalLength promises more than the device sends.
                    DescriptorCase{"TotalLengthBeyondTheAnswer", DescriptorFaultKind::TotalLength,
                                   200, STATUS_INVALID_BLOCK_LENGTH},
                    DescriptorCase{"MoreInterfacesDeclared", DescriptorFaultKind::InterfaceCount, 3,
                                   STATUS_BAD_DESCRIPTOR_FORMAT},
                    DescriptorCase{"FewerInterfacesDeclared", DescriptorFaultKind::InterfaceCount,
                                   1, STATUS_BAD_DESCRIPTOR_FORMAT},
                    DescriptorCase{"ShortEndpointDescriptor", DescriptorFaultKind::EndpointLength,
                                   6, STATUS_BAD_DESCRIPTOR_FORMAT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbIoTest, ShortInterfaceDescriptorIsRefused) {
    RawDescriptorDevice& device = *new RawDescriptorDevice(); // owned below
    std::unique_ptr<RawDescriptorDevice> owner(&device);
    PlugBare(device);
    std::vector<std::uint8_t> bytes = RawDescriptorDevice::GoodConfiguration();
    bytes[9] = 8; // interface 0 claims 8 bytes: its endpoint count would lie outside it
    device.SetConfiguration(bytes);
    EXPECT_EQ(configuration_.Load(usb_), STATUS_BAD_DESCRIPTOR_FORMAT);
    EXPECT_EQ(ConfigurationBlocks(), 0u);
    Unplug(port_);
}

TEST_F(UsbIoTest, ConfigurationSelectsAndSwitchesTheStreamingInterface) {
    QuintaraDevice& device = PlugBare(ApplicationDevice());
    EXPECT_EQ(configuration_.PrepareAlternateSetting(usb_, 1), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(configuration_.SelectAlternateSetting(usb_), STATUS_INVALID_DEVICE_STATE);
    ASSERT_EQ(configuration_.Load(usb_), STATUS_SUCCESS);
    EXPECT_EQ(configuration_.DeclaredInterfaces(), 2);
    EXPECT_EQ(configuration_.DescriptorLength(), configuration_.Descriptor()->wTotalLength);
    ASSERT_EQ(configuration_.Select(usb_), STATUS_SUCCESS);
    EXPECT_TRUE(configuration_.Configured());
    EXPECT_EQ(device.State().configuration, configuration_.Value());
    const USBD_PIPE_INFORMATION* in = configuration_.FindPipe(UsbdPipeTypeInterrupt, true, 0);
    const USBD_PIPE_INFORMATION* out = configuration_.FindPipe(UsbdPipeTypeInterrupt, false, -1);
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(in->EndpointAddress, 0x81);
    EXPECT_EQ(out->EndpointAddress, 0x01);
    EXPECT_NE(in->PipeHandle, nullptr);
    EXPECT_EQ(configuration_.FindPipe(UsbdPipeTypeIsochronous, true, 0), nullptr);

    EXPECT_EQ(configuration_.SelectAlternateSetting(usb_), STATUS_UNSUCCESSFUL) << "none prepared";
    EXPECT_EQ(configuration_.PrepareAlternateSetting(usb_, 9), STATUS_NO_SUCH_MEMBER);
    for (UCHAR alternate : {UCHAR(1), UCHAR(3), UCHAR(0)}) {
        ASSERT_EQ(configuration_.PrepareAlternateSetting(usb_, alternate), STATUS_SUCCESS)
            << int(alternate);
        ASSERT_EQ(configuration_.SelectAlternateSetting(usb_), STATUS_SUCCESS) << int(alternate);
        EXPECT_EQ(device.State().alternateSetting, alternate);
        const bool streaming = alternate != 0;
        EXPECT_EQ(configuration_.FindPipe(UsbdPipeTypeIsochronous, true, 1) != nullptr, streaming);
    }

    UsbPipe pipe;
    EXPECT_EQ(pipe.Reset(), STATUS_INTERNAL_ERROR) << "not bound";
    EXPECT_EQ(pipe.Bind(usb_, configuration_, 0x7F), STATUS_UNSUCCESSFUL);
    ASSERT_EQ(pipe.Bind(usb_, configuration_, 0x01), STATUS_SUCCESS);
    EXPECT_EQ(pipe.Reset(), STATUS_SUCCESS);
    pipe.Unbind();
    EXPECT_EQ(pipe.Write("x", 1, nullptr, 500), STATUS_INTERNAL_ERROR);

    EXPECT_EQ(configuration_.Unconfigure(usb_, true), STATUS_SUCCESS);
    EXPECT_EQ(device.State().configuration, 0);
    EXPECT_FALSE(configuration_.Configured());
    EXPECT_EQ(configuration_.Unconfigure(usb_, true), STATUS_SUCCESS) << "nothing to drop";
}

TEST_F(UsbIoTest, UnconfigureOfAnUnconfiguredObjectSendsNothing) {
    RawDescriptorDevice& device = *new RawDescriptorDevice();
    std::unique_ptr<RawDescriptorDevice> owner(&device);
    PlugBare(device);
    const std::size_t before = device.Requests().size();
    EXPECT_EQ(configuration_.Unconfigure(usb_, true), STATUS_SUCCESS);
    EXPECT_EQ(device.Requests().size(), before);
    ASSERT_EQ(configuration_.Load(usb_), STATUS_SUCCESS);
    ASSERT_EQ(configuration_.Select(usb_), STATUS_SUCCESS);
    EXPECT_EQ(configuration_.Unconfigure(usb_, false), STATUS_SUCCESS);
    EXPECT_EQ(device.Requests().back(), 0x09) << "only the selection was sent";
    Unplug(port_);
}

struct TimeoutCase {
    const char* name;
    UCHAR request;
    ULONG flags;
    ULONG length;
    ULONG timeoutMs;
};
void PrintTo(const TimeoutCase& c, std::ostream* os) {
    *os << c.name;
}

class UnansweredRequests : public UsbIoTest, public testing::WithParamInterface<TimeoutCase> {};

TEST_P(UnansweredRequests, TimeOutExactlyWhenTheirTimeIsUp) {
    const TimeoutCase& c = GetParam();
    QuintaraDevice& device = PlugBare(ApplicationDevice());
    device.AddControlFault({RequestType::Vendor, c.request, ControlFaultKind::NoAnswer, 0, 1});
    UCHAR buffer[32] = {};
    ULONG transferred = 0xABCD;
    const LONGLONG start = NowMs();
    EXPECT_EQ(
        usb_.VendorRequest(c.request, 0, 0, c.flags, buffer, c.length, &transferred, c.timeoutMs),
        STATUS_IO_TIMEOUT);
    EXPECT_EQ(NowMs() - start, LONGLONG(c.timeoutMs));
    EXPECT_EQ(transferred, 0xABCDu) << "written only on success";
    // The cancelled request is gone; the next one is answered at once.
    const LONGLONG next = NowMs();
    EXPECT_NE(usb_.VendorRequest(c.request, 0, 0, c.flags, buffer, c.length, &transferred, 500),
              STATUS_IO_TIMEOUT);
    EXPECT_LT(NowMs() - next, 10);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UnansweredRequests,
    testing::Values(TimeoutCase{"VendorIn", 0x10, kVendorDeviceToHost, 32, 500},
                    TimeoutCase{"VendorOut", 0x11, kVendorHostToDevice, 4, 500},
                    TimeoutCase{"BitstreamStart", 0x08, kVendorHostToDeviceShortOk, 0, 1000}),
    [](const auto& info) { return std::string(info.param.name); });

// A lower device that keeps every request until it is cancelled, and completes a cancelled
// one only some time later, as a host controller that finishes its transfer first would.
struct LateCanceller {
    static constexpr LONGLONG kLateMs = 5;
    PIRP held = nullptr;
    KTIMER timer;
    KDPC dpc;

    static LateCanceller& Of(PDEVICE_OBJECT device) {
        return **static_cast<LateCanceller**>(device->DeviceExtension);
    }
    static VOID Complete(PKDPC, PVOID context, PVOID, PVOID) {
        auto* self = static_cast<LateCanceller*>(context);
        PIRP irp = self->held;
        self->held = nullptr;
        irp->IoStatus.Status = STATUS_CANCELLED;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
    static VOID Cancel(PDEVICE_OBJECT device, PIRP irp) {
        IoReleaseCancelSpinLock(irp->CancelIrql);
        LateCanceller& self = Of(device);
        LARGE_INTEGER due;
        due.QuadPart = -kLateMs * 10000;
        KeSetTimer(&self.timer, due, &self.dpc);
    }
    static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp) {
        LateCanceller& self = Of(device);
        IoMarkIrpPending(irp);
        self.held = irp;
        IoSetCancelRoutine(irp, Cancel);
        return STATUS_PENDING;
    }
};

TEST_F(UsbIoTest, TimedOutRequestIsWaitedForUntilItsCancellationCompletes) {
    PDRIVER_OBJECT driver = nullptr;
    ASSERT_EQ(K().Io().CreateBuiltinDriver(
                  u"QxLateCanceller",
                  [](PDRIVER_OBJECT d, PUNICODE_STRING) {
                      d->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = LateCanceller::Dispatch;
                      d->DriverUnload = [](PDRIVER_OBJECT) {};
                      return STATUS_SUCCESS;
                  },
                  &driver),
              STATUS_SUCCESS);
    PDEVICE_OBJECT device = nullptr;
    ASSERT_EQ(IoCreateDevice(driver, sizeof(LateCanceller*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                             &device),
              STATUS_SUCCESS);
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    LateCanceller canceller;
    KeInitializeTimer(&canceller.timer);
    KeInitializeDpc(&canceller.dpc, LateCanceller::Complete, &canceller);
    *static_cast<LateCanceller**>(device->DeviceExtension) = &canceller;
    usb_.SetLowerDevice(device);
    URB urb{};
    const LONGLONG start = NowMs();
    // Freeing the request before its late completion would stop the machine.
    EXPECT_EQ(usb_.SubmitUrb(&urb, 500), STATUS_IO_TIMEOUT);
    EXPECT_EQ(NowMs() - start, 500 + LateCanceller::kLateMs);
    IoDeleteDevice(device);
}

TEST_F(UsbIoTest, ShortAnswersReportTheirLength) {
    QuintaraDevice& device = PlugBare(ApplicationDevice());
    device.AddControlFault({RequestType::Vendor, 0x10, ControlFaultKind::Short, 31, 1});
    UCHAR buffer[32] = {};
    ULONG transferred = 0;
    EXPECT_EQ(usb_.VendorRequest(0x10, 0, 0, kVendorDeviceToHost, buffer, 32, &transferred),
              STATUS_SUCCESS);
    EXPECT_EQ(transferred, 31u);
    device.AddControlFault({RequestType::Vendor, 0x03, ControlFaultKind::Stall, 0, 1});
    UCHAR record[128];
    EXPECT_FALSE(
        NT_SUCCESS(usb_.VendorRequest(0x03, 0, 0, kVendorDeviceToHost, record, 128, &transferred)));
}

} // namespace
} // namespace driver_test
