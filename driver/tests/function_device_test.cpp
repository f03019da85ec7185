// The driver on a machine with the emulated interface: AddDevice and start, the device list,
// the PnP and power sequences, the plug-in, and the event-log entries of failed starts.
#include "driver/core/registry_key.h"
#include "driver/core/status.h"
#include "driver/stream/channel_set_manager.h"
#include "driver/stream/hw_port.h"
#include "driver/tests/driver_machine.h"
#include "platform/base/guid_string.h"
#include "platform/kernel/faults.h"
#include "zentor_guid.h"
#include "zentor_status.h"

namespace driver_test {
namespace {

using peers::plugin_filter::Filter;
using peers::plugin_filter::Mode;
using peers::quintara::boot_stage::kRom;

class FunctionDeviceTest : public DriverMachineTest {};

// One plug is followed through the places where a start shows: the PnP state, the driver's list,
// the interface's configuration, the enabled device interface and the control device. The empty
// event log is part of the result; a start with a warning would leave an entry.
TEST_F(FunctionDeviceTest, StartsAndJoinsTheDeviceListWithItsSerial) {
    InstallDriver();
    const unsigned port = Plug(ApplicationDevice());
    QuintaraDevice& device = Device(port);
    ASSERT_EQ(StateOf(port), DeviceState::Started);
    ASSERT_TRUE(DriverLoaded());
    const ZENTOR_DEVICE_LIST list = DeviceList();
    ASSERT_EQ(list.Count, 1u);
    const ZENTOR_DEVICE_DESCRIPTOR& d = list.Devices[0];
    EXPECT_NE(ULONGLONG{d.DeviceId}, 0u); // the record is packed: copies, not references
    EXPECT_EQ(d.VendorId, 0x3A51);
    EXPECT_EQ(d.ProductId, 0x0510);
    EXPECT_EQ(std::u16string(d.Serial), u"51A0000000000001");
    EXPECT_EQ(std::u16string(d.SerialLong), u"51A0000000000001");
    EXPECT_EQ(d.Flags, ZENTOR_DEVICE_FLAG_HIGH_SPEED | ZENTOR_DEVICE_FLAG_STREAMING);
    EXPECT_EQ(device.State().configuration, 1) << "the configuration was selected";
    EXPECT_EQ(K().Pnp().EnabledInterfaces(ZENTOR_INTERFACE_GUID).size(), 1u);
    EXPECT_TRUE(Driver()->Control().Created());
    EXPECT_TRUE(LogTexts().empty());
}

TEST_F(FunctionDeviceTest, DevicesAreListedBySerialEqualOnesInArrivalOrder) {
    // Two products of the same serial can both be present (their device ids differ).
    InstallSettings settings;
    // The third device has product id 0x0511, so its hardware id is added to the installation; the
    // driver is then installed for both products.
    settings.extraHardwareIds = {u"USB\\VID_3A51&PID_0511"};
    InstallDriver(settings);
    QuintaraConfig b = ApplicationDevice(0x0B);
    QuintaraConfig a = ApplicationDevice(0x0A);
    QuintaraConfig a2 = ApplicationDevice(0x0A);
    a2.productId = 0x0511;
    // Plugged as 0B, 0A, 0A and listed as 0A, 0A, 0B: the later arrivals go in front of the larger
    // serial, and the two equal ones, told apart by product id 0x0510 and 0x0511, keep the order
    // in which they came.
    for (const QuintaraConfig* config : {&b, &a, &a2})
        ASSERT_EQ(StateOf(Plug(*config)), DeviceState::Started);
    const ZENTOR_DEVICE_LIST list = DeviceList();
    ASSERT_EQ(list.Count, 3u);
    EXPECT_EQ(std::u16string(list.Devices[0].Serial), u"51A000000000000A");
    EXPECT_EQ(list.Devices[0].ProductId, 0x0510);
    EXPECT_EQ(std::u16string(list.Devices[1].Serial), u"51A000000000000A");
    EXPECT_EQ(list.Devices[1].ProductId, 0x0511) << "an equal serial goes behind the first";
    EXPECT_EQ(std::u16string(list.Devices[2].Serial), u"51A000000000000B");
    // One streaming device in mode 0: the first in serial order.
    EXPECT_EQ(list.Devices[0].Flags & ZENTOR_DEVICE_FLAG_STREAMING, ZENTOR_DEVICE_FLAG_STREAMING);
    EXPECT_EQ(list.Devices[1].Flags & ZENTOR_DEVICE_FLAG_STREAMING, 0u);
    EXPECT_EQ(list.Devices[2].Flags & ZENTOR_DEVICE_FLAG_STREAMING, 0u);
    EXPECT_NE(ULONGLONG{list.Devices[0].DeviceId}, ULONGLONG{list.Devices[1].DeviceId});
}

TEST_F(FunctionDeviceTest, NineDevicesListEightAndTheNinthCanStillBeFound) {
    InstallDriver();
    unsigned ninth = 0;
    // Serials are plugged from 9 down to 1, so arrival order is the reverse of list order. The
    // first arrival, serial 9, ends up in ninth place, behind the eight that the list returns; its
    // port is kept to reach the device directly later.
    for (UCHAR serial = 9; serial >= 1; --serial) {
        const unsigned port = Plug(ApplicationDevice(serial));
        ASSERT_EQ(StateOf(port), DeviceState::Started);
        if (serial == 9)
            ninth = port;
    }
    const ZENTOR_DEVICE_LIST list = DeviceList();
    EXPECT_EQ(list.Count, 8u);
    EXPECT_EQ(std::u16string(list.Devices[7].Serial), u"51A0000000000008");
    UsbFunctionDevice* last = FunctionDevice(ninth);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(std::u16string(last->Serial()), u"51A0000000000009");
    // FindDevice is called with the driver's mutex held. The check in between is an EXPECT, which
    // does not return, so the unlock is reached even when it fails.
    Driver()->LockMutex();
    EXPECT_EQ(Driver()->FindDevice(last->DeviceId()), last) << "it can still be bound by id";
    Driver()->UnlockMutex();
}

TEST_F(FunctionDeviceTest, FullSpeedDeviceStartsWithAWarningAndReportsItsPort) {
    InstallDriver();
    QuintaraConfig config = ApplicationDevice();
    config.speed = platform::usb::Speed::Full;
    ASSERT_EQ(StateOf(Plug(config)), DeviceState::Started);
    const ZENTOR_DEVICE_LIST list = DeviceList();
    ASSERT_EQ(list.Count, 1u);
    // The speed is a field within the flags, so it is masked out and compared as a whole; the
    // streaming flag is set at the same time.
    EXPECT_EQ(list.Devices[0].Flags & ZENTOR_DEVICE_FLAG_SPEED_MASK, ZENTOR_DEVICE_FLAG_FULL_SPEED);
    // Chosen all the same: its prepare is what reports the reduced functionality.
    EXPECT_EQ(list.Devices[0].Flags & ZENTOR_DEVICE_FLAG_STREAMING, ZENTOR_DEVICE_FLAG_STREAMING);
    EXPECT_EQ(LogTexts(),
              std::vector<std::u16string>{u"Running on full speed port, functionality reduced."});
    EXPECT_EQ(K().Events().Entries()[0].eventId, 0xA0070002u);
}

// A port's own settings key lies below the device key's "Settings", named by its type word,
// direction and index; without a device there is none.
TEST_F(FunctionDeviceTest, APortsSettingsKeyIsNamedByTypeDirectionAndIndex) {
    InstallDriver();
    const unsigned port = Plug(ApplicationDevice());
    ChannelSetManager& channels = FunctionDevice(port)->ChannelSet();
    struct Case {
        ULONG type;
        ULONG index;
        bool input;
        const char16_t* key;
    };
    // The word comes from the type, the letter from the direction, the digit from the index. DSD
    // ports share the I2S word, so DSD output 3 becomes I2S_O3; the virtual type has no word of
    // its own and falls back to UNKNOWN.
    const Case cases[] = {{kPortTypeI2s, 0, true, u"I2S_I0"},
                          {kPortTypeDsd, 3, false, u"I2S_O3"},
                          {kPortTypeSpdif, 0, true, u"SPDIF_I0"},
                          {kPortTypeMidi, 1, false, u"MIDI_O1"},
                          {kPortTypeVirtual, 2, false, u"UNKNOWN_O2"}};
    const std::u16string settings = std::u16string(platform::kernel::kEnumKey) + u"\\" +
                                    K().Pnp().InstancePathOf(Host().Status(port).pdo) +
                                    u"\\Device Parameters\\Settings\\";
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key, c.key + std::char_traits<char16_t>::length(c.key)));
        std::unique_ptr<HwPort> hw(new (kTagObject)
                                       HwPort(&channels, c.type, c.index, 0, c.input, true, false));
        RegistryKey key;
        // The key is opened, written and closed under the mutex, and the status is asserted after
        // the unlock: a failing ASSERT returns from the test at once and would leave the mutex
        // held.
        Driver()->LockMutex();
        const NTSTATUS status = hw->OpenSettingsKey(key);
        if (NT_SUCCESS(status)) {
            // The value varies with the index: 7 for index 0, 10 for the DSD port at index 3. As a
            // DWORD is stored low byte first and 10 is the largest value, the read-back below
            // needs the first byte alone.
            EXPECT_EQ(key.SetDword(u"Probe", c.index + 7), STATUS_SUCCESS);
        }
        key.Close();
        Driver()->UnlockMutex();
        ASSERT_EQ(status, STATUS_SUCCESS);
        platform::kernel::RegistryValue value;
        ASSERT_EQ(K().Registry().QueryValue(platform::kernel::RegistryRoot::LocalMachine,
                                            settings + c.key, u"Probe", &value),
                  STATUS_SUCCESS);
        EXPECT_EQ(value.data[0], c.index + 7);
    }
    // A channel set made on its own has no device behind it, and the last port has no channel set
    // at all. Both opens must end in the internal error instead of following a null pointer.
    ChannelSetManager orphan;
    std::unique_ptr<HwPort> lonely(new (kTagObject)
                                       HwPort(&orphan, kPortTypeI2s, 0, 0, true, true, false));
    RegistryKey key;
    EXPECT_EQ(lonely->OpenSettingsKey(key), AsNtStatus(ZENTOR_STATUS_INTERNAL_ERROR));
    EXPECT_FALSE(key.IsOpen());
    std::unique_ptr<HwPort> ownerless(new (kTagObject)
                                          HwPort(nullptr, kPortTypeI2s, 0, 0, true, true, false));
    EXPECT_EQ(ownerless->OpenSettingsKey(key), AsNtStatus(ZENTOR_STATUS_INTERNAL_ERROR));
}

// Adds helpers for the child device. Creating and dropping go through the function device under
// the driver's mutex, while the outcome is read from the PnP manager's tree and the registry, so
// the tests do not rely on the driver's own record.
class KsChildTest : public FunctionDeviceTest {
protected:
    NTSTATUS CreateKsChild(unsigned port) {
        Driver()->LockMutex();
        const NTSTATUS status = FunctionDevice(port)->CreateKsChild();
        Driver()->UnlockMutex();
        return status;
    }
    void DropKsChild(unsigned port) {
        Driver()->LockMutex();
        FunctionDevice(port)->DropKsChild();
        Driver()->UnlockMutex();
    }
    std::vector<std::u16string> Children(unsigned port) {
        const auto info = K().Pnp().Find(K().Pnp().InstancePathOf(Host().Status(port).pdo));
        return info ? info->children : std::vector<std::u16string>{};
    }
    std::u16string EnumValue(const std::u16string& path, const char16_t* name) {
        platform::kernel::RegistryValue value;
        if (!NT_SUCCESS(K().Registry().QueryValue(
                platform::kernel::RegistryRoot::LocalMachine,
                std::u16string(platform::kernel::kEnumKey) + u"\\" + path, name, &value)))
            return {};
        // The data is raw bytes, two to a character, and may hold terminators. Cutting at the
        // first one drops the closing NUL and reduces a multi-string to its first entry; without a
        // NUL, find gives npos and the whole text is kept.
        std::u16string text(reinterpret_cast<const char16_t*>(value.data.data()),
                            value.data.size() / 2);
        return text.substr(0, text.find(u'\0'));
    }
};

TEST_F(KsChildTest, IsReportedWithItsIdentityAndGoesWhenDropped) {
    InstallDriver();
    const unsigned port = Plug(ApplicationDevice());
    ASSERT_EQ(CreateKsChild(port), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return Children(port).size() == 1; }));
    const std::u16string child = Children(port)[0];
    // Named after the installation's enumerator, the interface's ids and its serial.
    EXPECT_EQ(child, u"QXQUINTARA\\VID_3A51&PID_0510&KS\\51A0000000000001");
    EXPECT_EQ(EnumValue(child, u"DeviceDesc"), u"Quintara USB Audio");
    EXPECT_EQ(EnumValue(child, u"HardwareID"), u"QXQUINTARA\\VID_3A51&PID_0510&KS");
    DropKsChild(port);
    EXPECT_TRUE(RunUntil([&] { return Children(port).empty(); }));
    // A second child goes with its parent.
    ASSERT_EQ(CreateKsChild(port), STATUS_SUCCESS);
    ASSERT_TRUE(RunUntil([&] { return Children(port).size() == 1; }));
    Unplug(port);
}

TEST_F(KsChildTest, EnableKsInstanceZeroCreatesNone) {
    InstallDriver();
    const unsigned port = Plug(ApplicationDevice());
    // Written after the device has started, so the test relies on the value being read when the
    // child is created, not when the device starts.
    K().Registry().SetDword(platform::kernel::RegistryRoot::LocalMachine,
                            std::u16string(platform::kernel::kEnumKey) + u"\\" +
                                K().Pnp().InstancePathOf(Host().Status(port).pdo) +
                                u"\\Device Parameters",
                            u"EnableKsInstance", 0);
    EXPECT_EQ(CreateKsChild(port), STATUS_SUCCESS);
    // A child may appear in the tree with a delay, so an empty list counts only once the PnP
    // manager has nothing left to do.
    K().Pnp().WaitIdle();
    EXPECT_TRUE(Children(port).empty());
}

TEST_F(KsChildTest, ChildWithoutMemoryIsNotCreated) {
    InstallDriver();
    const unsigned port = Plug(ApplicationDevice());
    {
        // Allocations with this pool tag fail while the object lives. The inner scope limits that
        // to the one call, so the PnP work waited for afterwards runs with memory as usual.
        platform::kernel::ScopedFault fault({platform::kernel::FaultSite::PoolAllocation, "KnSB"});
        EXPECT_EQ(CreateKsChild(port), NTSTATUS(ZENTOR_STATUS_NO_MEMORY));
    }
    K().Pnp().WaitIdle();
    EXPECT_TRUE(Children(port).empty());
}

} // namespace
} // namespace driver_test
