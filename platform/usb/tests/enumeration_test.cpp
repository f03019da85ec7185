// The hub's side of a device's arrival and departure: what it reads from the device, the
// identity its device object reports, the PnP manager matching (or not) a driver for it,
// unplug, re-enumeration and surprise removal.
#include <algorithm>
#include <ostream>

#include "platform/kernel/driver_scope.h"
#include "platform/usb/tests/scripted_device.h"
#include "platform/usb/tests/usb_fixture.h"
#include "platform/usb/usbiodef.h"

namespace usbtest {
namespace {

using platform::usb::Response;

TEST_F(UsbTest, ADeviceWithoutADriverIsEnumeratedAndReportedUnmatched) {
    auto& device = Make<ScriptedDevice>();
    const unsigned port = Host().Plug(device);
    ASSERT_NE(port, 0u);
    ASSERT_TRUE(RunUntil([&] { return StateOf(port) == DeviceState::NoDriver; }));

    EXPECT_EQ(PathOf(port), u"USB\\VID_1234&PID_5678\\SER123");
    const auto unmatched = K().Pnp().UnmatchedDevices();
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_EQ(unmatched[0].hardwareIds,
              (std::vector<std::u16string>{u"USB\\VID_1234&PID_5678&REV_0102",
                                           u"USB\\VID_1234&PID_5678"}));
    EXPECT_EQ(unmatched[0].compatibleIds,
              (std::vector<std::u16string>{u"USB\\Class_FF&SubClass_01&Prot_02",
                                           u"USB\\Class_FF&SubClass_01", u"USB\\Class_FF",
                                           u"USB\\COMPOSITE"}));
    // What the hub asked, in order: device descriptor, address, configuration (head, whole),
    // serial number and product strings.
    std::vector<std::pair<int, int>> asked;
    for (const auto& s : device.Setups())
        asked.emplace_back(s.bRequest, s.wValue);
    EXPECT_EQ(
        asked,
        (std::vector<std::pair<int, int>>{
            {6, 0x0100}, {5, int(port)}, {6, 0x0200}, {6, 0x0200}, {6, 0x0303}, {6, 0x0302}}));
    const auto info = K().Pnp().Find(PathOf(port));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->parent, u"ROOT\\QXUSBHOST\\0000");
    platform::kernel::RegistryValue text;
    ASSERT_EQ(
        K().Registry().QueryValue(platform::kernel::RegistryRoot::LocalMachine,
                                  std::u16string(platform::kernel::kEnumKey) + u"\\" + PathOf(port),
                                  u"DeviceDesc", &text),
        STATUS_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(text.data.data()),
                             text.data.size() / 2 - 1),
              u"Scripted device")
        << "the product string is the device's description";
}

struct SerialCase {
    const char* name;
    std::u16string serial;
    bool unique; // the serial number names the instance
};

// Test names show the case by its name.
void PrintTo(const SerialCase& c, std::ostream* os) {
    *os << c.name;
}

class SerialNumbers : public UsbTest, public testing::WithParamInterface<SerialCase> {};

TEST_P(SerialNumbers, NameTheInstanceOnlyWhenUsable) {
    ScriptedDevice::Options options;
    options.serial = GetParam().serial;
    auto& device = Make<ScriptedDevice>(options);
    const unsigned port = Host().Plug(device);
    ASSERT_TRUE(RunUntil([&] { return StateOf(port) == DeviceState::NoDriver; }));
    const std::u16string path = PathOf(port);
    if (GetParam().unique) {
        EXPECT_EQ(path, u"USB\\VID_1234&PID_5678\\" + GetParam().serial);
    } else {
        // Not unique on its own: the port number, made unique by the bus it sits on.
        EXPECT_TRUE(path.starts_with(u"USB\\VID_1234&PID_5678\\"))
            << std::string(path.begin(), path.end());
        EXPECT_TRUE(path.ends_with(u"&" + std::u16string(1, u'0' + char16_t(port))));
    }
}

INSTANTIATE_TEST_SUITE_P(Table, SerialNumbers,
                         testing::Values(SerialCase{"Plain", u"ABC0123", true},
                                         SerialCase{"None", u"", false},
                                         SerialCase{"Comma", u"AB,12", false},
                                         SerialCase{"Space", u"AB 12", false},
                                         SerialCase{"Backslash", u"AB\\12", false},
                                         SerialCase{"NotAscii", u"AB\u00e912", false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(UsbTest, ADeviceWhoseDescriptorCannotBeReadIsReportedAsSuch) {
    // Every GET_DESCRIPTOR of the device descriptor answers 8 bytes.
    struct Short : ScriptedDevice {
        Short() = default;
        platform::usb::ControlAnswer Control(const platform::usb::SetupPacket& s,
                                             std::span<std::uint8_t> data) override {
            auto answer = ScriptedDevice::Control(s, data);
            if (s.bRequest == 6 && (s.wValue >> 8) == 1)
                answer.length = std::min<std::size_t>(answer.length, 8);
            return answer;
        }
    };
    const unsigned port = Host().Plug(Make<Short>());
    ASSERT_TRUE(RunUntil([&] { return StateOf(port) == DeviceState::NoDriver; }));
    EXPECT_TRUE(PathOf(port).starts_with(u"USB\\DEVICE_DESCRIPTOR_FAILURE\\"));
}

TEST_F(UsbTest, TheTestDriverStartsOnItsDeviceWithTheBusInterface) {
    Install(u"USB\\VID_1234&PID_5678");
    auto& device = Make<ScriptedDevice>();
    unsigned port = 0;
    Function* f = PlugStarted(device, &port);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->busVersion, USB_BUSIF_USBDI_VERSION_3);
    EXPECT_EQ(f->bus.Size, sizeof(USB_BUS_INTERFACE_USBDI_V3));
    EXPECT_TRUE(f->bus.IsDeviceHighSpeed(f->bus.BusContext));
    ULONG busFrame = 0, urbFrame = 0;
    ASSERT_EQ(f->bus.QueryBusTime(f->bus.BusContext, &busFrame), STATUS_SUCCESS);
    ASSERT_EQ(f->CurrentFrame(&urbFrame), STATUS_SUCCESS);
    EXPECT_EQ(busFrame, Host().Now().frame);
    EXPECT_EQ(urbFrame, Host().Now().frame);
    ULONG counter = 0;
    ASSERT_EQ(f->bus.QueryBusTimeEx(f->bus.BusContext, &counter), STATUS_SUCCESS);
    EXPECT_EQ(counter, Host().Now().frame * 8 + Host().Now().microframe);
    ASSERT_FALSE(f->pnp.empty());
    EXPECT_EQ(f->pnp.front(), IRP_MN_START_DEVICE);
}

struct BusVersionCase {
    USHORT offered;
    USHORT asked;
    USHORT obtained;
    USHORT size;
};

// Names the case in test listings.
void PrintTo(const BusVersionCase& c, std::ostream* os) {
    *os << "offered " << c.offered << ", asked " << c.asked << ", size " << c.size;
}

class BusInterfaceVersions : public UsbTest, public testing::WithParamInterface<BusVersionCase> {
protected:
    HostOptions Options() const override {
        HostOptions o;
        o.busInterfaceVersion = GetParam().offered;
        return o;
    }
};

TEST_P(BusInterfaceVersions, TheHighestOfferedVersionIsObtained) {
    Install(u"USB\\VID_1234&PID_5678", GetParam().asked);
    ScriptedDevice::Options options;
    options.speed = platform::usb::Speed::Full;
    auto& device = Make<ScriptedDevice>(options);
    Function* f = PlugStarted(device);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->busVersion, GetParam().obtained);
    EXPECT_EQ(f->bus.Size, GetParam().size);
    if (f->busVersion >= USB_BUSIF_USBDI_VERSION_1) {
        EXPECT_FALSE(f->bus.IsDeviceHighSpeed(f->bus.BusContext));
    }
    // Only the record of the version obtained was written.
    if (f->busVersion < USB_BUSIF_USBDI_VERSION_3) {
        EXPECT_EQ(f->bus.QueryBusTimeEx, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BusInterfaceVersions,
                         testing::Values(BusVersionCase{3, 3, 3, 96}, BusVersionCase{2, 3, 2, 80},
                                         BusVersionCase{1, 3, 1, 72}, BusVersionCase{0, 3, 0, 64},
                                         BusVersionCase{3, 1, 1, 72}));

TEST_F(UsbTest, UnknownInterfaceQueriesAreCompletedWithTheStatusUnchanged) {
    Install(u"USB\\VID_1234&PID_5678");
    auto& device = Make<ScriptedDevice>();
    Function* f = PlugStarted(device);
    ASSERT_NE(f, nullptr);
    static constexpr GUID kOther = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    INTERFACE record{};
    for (NTSTATUS preset : {STATUS_NOT_SUPPORTED, STATUS_SUCCESS}) {
        platform::kernel::DriverScope scope(f->self->DriverObject);
        PIRP irp = IoAllocateIrp(f->lower->StackSize, FALSE);
        ASSERT_NE(irp, nullptr);
        irp->IoStatus.Status = preset;
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_PNP;
        next->MinorFunction = IRP_MN_QUERY_INTERFACE;
        next->Parameters.QueryInterface.InterfaceType = &kOther;
        next->Parameters.QueryInterface.Size = sizeof record;
        next->Parameters.QueryInterface.Interface = &record;
        KEVENT done;
        KeInitializeEvent(&done, NotificationEvent, FALSE);
        IoSetCompletionRoutine(
            irp,
            [](PDEVICE_OBJECT, PIRP, PVOID event) {
                KeSetEvent(static_cast<PKEVENT>(event), 0, FALSE);
                return STATUS_MORE_PROCESSING_REQUIRED;
            },
            &done, TRUE, TRUE, TRUE);
        IoCallDriver(f->lower, irp);
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
        EXPECT_EQ(irp->IoStatus.Status, preset);
        IoFreeIrp(irp);
    }
}

TEST_F(UsbTest, UnplugRemovesTheDeviceAndPluggingAgainKeepsItsInstance) {
    Install(u"USB\\VID_1234&PID_5678");
    auto& device = Make<ScriptedDevice>();
    unsigned port = 0;
    ASSERT_NE(PlugStarted(device, &port), nullptr);
    const std::u16string path = PathOf(port);
    ASSERT_TRUE(Host().Unplug(port));
    ASSERT_TRUE(RunUntil([&] { return !K().Pnp().Find(path).has_value(); }));
    ASSERT_TRUE(RunUntil([&] { return Unloads() == 1; })) << "the driver left with its device";
    EXPECT_FALSE(Host().Status(port).plugged);

    Function* again = PlugStarted(device, &port);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(PathOf(port), path);
    EXPECT_EQ(device.Attaches(), 2u);
}

// Every started device is published as a USB device interface named by its vendor and
// product; the interface goes when the device leaves, and comes back when it returns.
TEST_F(UsbTest, AStartedDeviceIsPublishedAsAUsbDeviceInterfaceUntilItLeaves) {
    Install(u"USB\\VID_1234&PID_5678");
    std::vector<std::pair<std::u16string, bool>> heard;
    const int token = K().Pnp().SubscribeInterfaces(
        [&](const GUID& interfaceClass, const std::u16string& link, bool arrival) {
            if (interfaceClass == GUID_DEVINTERFACE_USB_DEVICE)
                heard.emplace_back(link, arrival);
        });
    auto& device = Make<ScriptedDevice>();
    unsigned port = 0;
    ASSERT_NE(PlugStarted(device, &port), nullptr);
    const std::u16string link =
        u"\\??\\USB#VID_1234&PID_5678#SER123#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    EXPECT_EQ(K().Pnp().EnabledInterfaces(GUID_DEVINTERFACE_USB_DEVICE),
              std::vector<std::u16string>{link});
    ASSERT_TRUE(Host().Unplug(port));
    ASSERT_TRUE(RunUntil([&] { return heard.size() == 2; }));
    EXPECT_TRUE(K().Pnp().EnabledInterfaces(GUID_DEVINTERFACE_USB_DEVICE).empty());
    ASSERT_NE(PlugStarted(device, &port), nullptr);
    EXPECT_EQ(heard, (std::vector<std::pair<std::u16string, bool>>{
                         {link, true}, {link, false}, {link, true}}));
    K().Pnp().Unsubscribe(token);
}

// A device removed after it left the bus but before the PnP manager heard so (a start that
// failed because the device went, say): its physical device object stays until the removal
// that follows the report, and goes then, once.
TEST_F(UsbTest, ADeviceRemovedBeforeItsDepartureWasReportedIsDeletedAtTheNextRemoval) {
    Install(u"USB\\VID_1234&PID_5678");
    auto& device = Make<ScriptedDevice>();
    unsigned port = 0;
    ASSERT_NE(PlugStarted(device, &port), nullptr);
    const std::u16string path = PathOf(port);
    S().ArmHold(platform::usb::kHubReportHold);
    ASSERT_TRUE(Host().Unplug(port));
    EXPECT_EQ(K().Pnp().Perform(path, platform::kernel::PnpAction::Remove), STATUS_SUCCESS);
    ASSERT_TRUE(K().Pnp().Find(path).has_value()) << "not reported missing yet";
    EXPECT_NE(K().Pnp().Find(path)->pdo, nullptr);
    S().ReleaseHold(platform::usb::kHubReportHold);
    ASSERT_TRUE(RunUntil([&] { return !K().Pnp().Find(path).has_value(); }));
    EXPECT_EQ(Unloads(), 1u);
}

TEST_F(UsbTest, ReEnumerationBringsTheSameInstanceBackAfterTheDelay) {
    Install(u"USB\\VID_1234&PID_5678");
    auto& device = Make<ScriptedDevice>();
    // Vendor request 0x42 restarts the device: it answers, then leaves for 50 ms.
    device.SetVendorHook([&](const platform::usb::SetupPacket& s, std::span<std::uint8_t>) {
        if (s.bRequest == 0x42)
            device.Port()->ReEnumerate(50);
        return platform::usb::ControlAnswer{Response::Ack, 0, 0};
    });
    unsigned port = 0;
    Function* f = PlugStarted(device, &port);
    ASSERT_NE(f, nullptr);
    const std::u16string path = PathOf(port);
    EXPECT_EQ(f->Vendor(false, 0x42, 0, 0, nullptr, 0, nullptr), STATUS_SUCCESS)
        << "the request that starts the new code completes";
    const LONGLONG left = NowMs();
    ASSERT_TRUE(RunUntil([&] { return Current() == nullptr; })) << "the old device object went";
    ASSERT_TRUE(
        RunUntil([&] { return Current() != nullptr && StateOf(port) == DeviceState::Started; }));
    EXPECT_EQ(NowMs() - left, 50);
    EXPECT_EQ(PathOf(port), path);
    EXPECT_EQ(Host().Status(port).enumerations, 2u);
    EXPECT_EQ(device.Attaches(), 2u);
}

} // namespace
} // namespace usbtest

namespace usbtest {
namespace {

TEST_F(UsbTest, DestroyingTheHostRemovesItsBusWithTheDevicesOnIt) {
    Install(u"USB\\VID_1234&PID_5678");
    auto& device = Make<ScriptedDevice>();
    Function* f = PlugStarted(device);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->SelectConfiguration(), STATUS_SUCCESS);
    host_.reset(); // without a PnP shutdown first
    EXPECT_EQ(Current(), nullptr);
    EXPECT_EQ(Unloads(), 1u) << "the function driver was removed and unloaded";
    EXPECT_EQ(device.Attaches(), 1u);
    const auto host = K().Pnp().Find(u"ROOT\\QXUSBHOST\\0000");
    ASSERT_TRUE(host);
    EXPECT_TRUE(host->children.empty());
}

} // namespace
} // namespace usbtest
