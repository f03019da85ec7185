// The function device through the PnP and power sequences of its life, on the real driver:
// each ends with the device unplugged and the driver unloaded with its leak checks.
#include <functional>

#include "driver/tests/driver_machine.h"
#include "driver/tests/kernel_machine.h"
#include "platform/usb/hub_driver.h"
#include "zentor_guid.h"

namespace driver_test {
namespace {

using peers::quintara::ControlFault;
using peers::quintara::ControlFaultKind;
using peers::quintara::RequestType;
using platform::kernel::PnpAction;

// The helpers are public because the steps in the table are lambdas outside the class and reach
// the machine through a LifecycleTest reference.
class LifecycleTest : public DriverMachineTest {
public:
    // What the sequences of the table do.
    void Perform(unsigned port, PnpAction action) {
        EXPECT_EQ(K().Pnp().Perform(K().Pnp().InstancePathOf(Host().Status(port).pdo), action),
                  STATUS_SUCCESS);
    }
    void SetSystemPower(SYSTEM_POWER_STATE state) {
        ASSERT_EQ(K().Pnp().SetSystemPowerState(state), STATUS_SUCCESS);
    }
    void AwaitUnload() {
        EXPECT_TRUE(RunUntil([&] { return !DriverLoaded(); }));
    }
    ULONG Listed() { return DeviceList().Count; }
    // Sends the request straight to the top of the device's stack, past the PnP manager, so a
    // minor code can arrive without the request that normally comes before it.
    NTSTATUS SendPnp(unsigned port, UCHAR minor) {
        return SendPnpToStack(Host().Status(port).pdo, minor);
    }
    bool Booted(unsigned port) { return FunctionDevice(port)->Booted(); }
};

// One sequence and the state it must leave. The test installs, plugs and checks the start before
// calling steps, so steps begins with a started device and holds nothing but the sequence itself.
struct LifeCase {
    const char* name;
    std::function<void(LifecycleTest&, unsigned port, QuintaraDevice&)> steps;
    DeviceState state; // afterwards (Failed: gone from the tree)
    ULONG listed;      // devices in the driver's list afterwards
    int configuration; // the interface's configuration afterwards (-1: not looked at)
};
void PrintTo(const LifeCase& c, std::ostream* os) {
    *os << c.name;
}

class Lifecycle : public LifecycleTest, public testing::WithParamInterface<LifeCase> {};

TEST_P(Lifecycle, LeavesTheDeviceAsExpected) {
    const LifeCase& c = GetParam();
    InstallDriver();
    const unsigned port = Plug(ApplicationDevice());
    QuintaraDevice& device = Device(port);
    ASSERT_EQ(StateOf(port), DeviceState::Started);
    // Remembered to tell a device object that lived through the sequence from a new one made for
    // the same port.
    const ULONGLONG id = DeviceList().Devices[0].DeviceId;
    // The bus keeps a count of the references its interface has given out.
    const platform::usb::BusDevice* bus = platform::usb::BusDeviceOf(Host().Status(port).pdo);
    ASSERT_NE(bus, nullptr);
    // The start takes one reference. Counting it here and again after the steps catches one that
    // is leaked or taken twice, say a count of 2 after a rebalance.
    EXPECT_EQ(bus->interfaceReferences.load(), 1);
    c.steps(*this, port, device);
    EXPECT_EQ(bus->interfaceReferences.load(), c.state == DeviceState::Started ? 1 : 0)
        << "the bus interface is held once while started and given back at removal";
    EXPECT_EQ(StateOf(port), c.state);
    const ZENTOR_DEVICE_LIST list = DeviceList();
    EXPECT_EQ(list.Count, c.listed);
    if (list.Count == 1) {
        EXPECT_EQ(ULONGLONG{list.Devices[0].DeviceId}, id) << "the same device object all along";
    }
    if (c.configuration >= 0) {
        EXPECT_EQ(device.State().configuration, c.configuration);
    }
    // The control device and the enabled device interface go with the listed devices: one device
    // gives both, none leaves neither.
    EXPECT_EQ(ControlDeviceExists(), c.listed != 0);
    EXPECT_EQ(K().Pnp().EnabledInterfaces(ZENTOR_INTERFACE_GUID).size(), c.listed);
}

// The rebalance, both vetoed queries and the sleep must end where they began: started, listed,
// configuration 1. Remove leaves the interface deconfigured, hence state Removed with
// configuration 0; a vanished device ends as Failed and its configuration is not checked.
INSTANTIATE_TEST_SUITE_P(
    Table, Lifecycle,
    testing::Values(LifeCase{"StopAndStartAgain",
                             [](LifecycleTest& t, unsigned port, QuintaraDevice&) {
                                 t.Perform(port, PnpAction::Rebalance);
                             },
                             DeviceState::Started, 1, 1},
                    LifeCase{"QueryStopThenCancel",
                             [](LifecycleTest& t, unsigned port, QuintaraDevice&) {
                                 t.Perform(port, PnpAction::QueryStopVetoed);
                             },
                             DeviceState::Started, 1, 1},
                    LifeCase{"QueryRemoveThenCancel",
                             [](LifecycleTest& t, unsigned port, QuintaraDevice&) {
                                 t.Perform(port, PnpAction::QueryRemoveVetoed);
                             },
                             DeviceState::Started, 1, 1},
                    // A cancel-remove whose query was vetoed above the driver: the device
                    // stays started, so a sleep tears it down and the wake boots it again.
                    LifeCase{"CancelRemoveNeverQueried",
                             [](LifecycleTest& t, unsigned port, QuintaraDevice& device) {
                                 EXPECT_EQ(t.SendPnp(port, IRP_MN_CANCEL_REMOVE_DEVICE),
                                           STATUS_SUCCESS);
                                 // The sleep and wake show that the stray cancel did not disturb
                                 // the driver's idea of the device's state: it still powers down
                                 // and boots again.
                                 t.SetSystemPower(PowerSystemSleeping3);
                                 EXPECT_EQ(device.State().configuration, 0) << "deconfigured in D3";
                                 EXPECT_FALSE(t.Booted(port));
                                 t.SetSystemPower(PowerSystemWorking);
                                 EXPECT_TRUE(t.Booted(port)) << "configured and booted again";
                             },
                             DeviceState::Started, 1, 1},
                    LifeCase{"Remove",
                             [](LifecycleTest& t, unsigned port, QuintaraDevice&) {
                                 t.Perform(port, PnpAction::Remove);
                             },
                             DeviceState::Removed, 0, 0},
                    LifeCase{"SurpriseRemoval",
                             [](LifecycleTest& t, unsigned port, QuintaraDevice& device) {
                                 // Nobody asks for this removal, so the driver goes in its own
                                 // time; without the wait the checks after the steps could run
                                 // before the device is gone.
                                 device.Vanish();
                                 t.AwaitUnload();
                             },
                             DeviceState::Failed, 0, -1},
                    LifeCase{"SleepAndWake",
                             [](LifecycleTest& t, unsigned port, QuintaraDevice& device) {
                                 t.SetSystemPower(PowerSystemSleeping3);
                                 EXPECT_EQ(device.State().configuration, 0) << "deconfigured in D3";
                                 // Sleep undoes the boot but not the start: the device keeps its
                                 // place in the list, with the interface at configuration 0, and
                                 // the wake configures it anew.
                                 EXPECT_EQ(t.Listed(), 1u) << "still listed while asleep";
                                 EXPECT_FALSE(t.Booted(port));
                                 t.SetSystemPower(PowerSystemWorking);
                                 EXPECT_TRUE(t.Booted(port)) << "configured and booted again";
                             },
                             DeviceState::Started, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LifecycleTest, SurpriseRemovalWhileARequestIsInFlight) {
    InstallDriver();
    const unsigned port = Plug(ApplicationDevice());
    QuintaraDevice& device = Device(port);
    ASSERT_EQ(StateOf(port), DeviceState::Started);
    UsbFunctionDevice* function = FunctionDevice(port);
    ASSERT_NE(function, nullptr);
    // The request the thread sends gets no answer from the interface, so it is still outstanding
    // when the device vanishes.
    device.AddControlFault({RequestType::Vendor, 0x10, ControlFaultKind::NoAnswer, 0, 1});
    // STATUS_PENDING counts as success for NT_SUCCESS, so the check below also fails if the thread
    // never stores a result.
    NTSTATUS requestStatus = STATUS_PENDING;
    LONGLONG endedAt = 0;
    // The request can block for up to 5000 ms, so it runs in a thread of its own and leaves this
    // one free to take the device away.
    platform::sched::Thread requester(S(), "requester", [&] {
        UCHAR data[32];
        ULONG transferred = 0;
        requestStatus = function->Lower().VendorRequest(0x10, 0, 0, kVendorDeviceToHost, data, 32,
                                                        &transferred, 5000);
        endedAt = NowMs();
    });
    S().RunFor(100); // the request waits for its answer
    const LONGLONG vanishedAt = NowMs();
    device.Vanish();
    requester.Join();
    EXPECT_FALSE(NT_SUCCESS(requestStatus));
    EXPECT_NE(requestStatus, STATUS_IO_TIMEOUT) << "it ended with the device, not its time-out";
    // The request was given 5000 ms and had waited about 100; ending within 100 more puts its end
    // near 200, far from the time-out.
    EXPECT_LT(endedAt - vanishedAt, 100);
    EXPECT_TRUE(RunUntil([&] { return !DriverLoaded(); }));
    EXPECT_EQ(StateOf(port), DeviceState::Failed);
}

} // namespace
} // namespace driver_test
