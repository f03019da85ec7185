// The PnP manager with the sample function driver, a bus driver and a filter: the table of
// PnP sequences, removal draining requests through the remove lock, bus children reported,
// matched and dropped, device keys, interfaces, and system power.
#include <algorithm>

#include "platform/kernel/tests/bus_driver.h"
#include "platform/kernel/tests/io_fixture.h"

namespace kernel_test {
namespace {

using platform::kernel::DeviceState;
using platform::kernel::PnpAction;
using platform::kernel::RegistryRoot;
using platform::kernel::RootDevice;

// The same string goes to InstallPackage and into the device's hardware ids, and that match lets
// the package claim the device.
constexpr char16_t kSampleId[] = u"ROOT\\QXSAMPLE";
// The instance path CreateRootDevice gives this device: its id followed by an instance number.
// PnpSequence asserts it, and the other tests use it directly instead of asking for the path.
constexpr char16_t kSamplePath[] = u"ROOT\\QXSAMPLE\\0000";

RootDevice SampleDevice() {
    RootDevice device;
    device.deviceId = kSampleId;
    device.hardwareIds = {kSampleId};
    device.description = u"Sample device";
    return device;
}

// Names the vector type for a braced list. The parentheses of the call also keep the commas inside
// it from splitting the arguments of EXPECT_EQ, which bare braces would not do.
std::vector<UCHAR> Minors(std::initializer_list<UCHAR> minors) {
    return minors;
}

// Adds a PnP view to the I/O fixture: device state by instance path, and values read back from a
// device's own registry key.
class PnpTest : public IoTest {
protected:
    // The base fixture comes up first. The bus record is reached through a function and is no
    // member of the fixture, so it is reset for each test; events of an earlier test would
    // otherwise count in this one.
    void SetUp() override {
        IoTest::SetUp();
        bus::Bus().Reset();
    }
    platform::kernel::PnpManager& Pnp() { return K().Pnp(); }
    // A path that is not in the tree also reads as Failed, so this alone cannot tell a failed
    // device from a missing one. Tests that need the difference check Find().has_value()
    // themselves.
    DeviceState StateOf(std::u16string_view path) {
        const auto info = Pnp().Find(path);
        return info ? info->state : DeviceState::Failed;
    }
    // Reads from the Device Parameters key below the instance's enum key. A value that is missing
    // or not four bytes long reads as 0, so a caller should expect a nonzero number if the check
    // is to prove that the value exists.
    ULONG DeviceKeyDword(std::u16string_view path, const char16_t* name) {
        platform::kernel::RegistryValue value;
        ULONG result = 0;
        if (NT_SUCCESS(K().Registry().QueryValue(RegistryRoot::LocalMachine,
                                                 std::u16string(platform::kernel::kEnumKey) +
                                                     u"\\" + std::u16string(path) +
                                                     u"\\Device Parameters",
                                                 name, &value)) &&
            value.data.size() == 4)
            std::memcpy(&result, value.data.data(), 4);
        return result;
    }
};

// One row of the table: the actions to perform on a started device, the two vetoes the function
// driver is told to give, and what must hold afterwards.
struct Sequence {
    const char* name;
    std::vector<PnpAction> actions;
    bool vetoQueryStop;
    bool vetoQueryRemove;
    // Status of the last action only. With no actions it is the STATUS_SUCCESS the test starts
    // from.
    NTSTATUS lastStatus;
    std::vector<UCHAR> minors; // what the function driver saw, START included
    DeviceState state;         // the device afterwards (Failed: gone from the tree)
    // Whether the driver is still found at the end. When false, the test also demands exactly one
    // unload.
    bool driverLoaded;
};

// Test names show the case by its name.
void PrintTo(const Sequence& c, std::ostream* os) {
    *os << c.name;
}

class PnpSequence : public PnpTest, public testing::WithParamInterface<Sequence> {};

// Creates and starts the device, performs the row's actions in order, then compares the status,
// the minors seen, the state, the driver and the device key with the row.
TEST_P(PnpSequence, DrivesTheFunctionDriverThroughEachStep) {
    const Sequence& c = GetParam();
    // The package has to be there before the device is created, because the device must already be
    // Started when CreateRootDevice returns.
    sample::InstallPackage(kSampleId);
    sample::Sample().vetoQueryStop = c.vetoQueryStop;
    sample::Sample().vetoQueryRemove = c.vetoQueryRemove;
    std::u16string path;
    ASSERT_EQ(Pnp().CreateRootDevice(SampleDevice(), &path), STATUS_SUCCESS);
    ASSERT_EQ(path, kSamplePath);
    ASSERT_EQ(StateOf(path), DeviceState::Started);
    NTSTATUS status = STATUS_SUCCESS;
    // Each action overwrites the status of the one before, so a failure in the middle of a longer
    // row would show only through the minors or the state.
    for (PnpAction action : c.actions)
        status = Pnp().Perform(path, action);
    EXPECT_EQ(status, c.lastStatus);
    // Compares order as well as content: a missing, repeated or extra minor fails the row.
    EXPECT_EQ(sample::Sample().Pnp(), c.minors);
    EXPECT_EQ(StateOf(path), c.state);
    EXPECT_EQ(K().Io().FindDriver(sample::kService) != nullptr, c.driverLoaded);
    // Rows that end with a loaded driver skip this count, since RemoveThenStartAgain may have
    // unloaded it on the way.
    if (!c.driverLoaded) {
        EXPECT_EQ(sample::Sample().unloads, 1u) << "the driver unloaded after its last device";
    }
    // Checked in every row, also where the device has been removed or is gone from the tree: the
    // device key outlives the device.
    EXPECT_EQ(DeviceKeyDword(kSamplePath, u"SampleValue"), 42u);
}

// Rebalance shows how the rows pair up. If the driver agrees, it sees query-stop, stop and start;
// with vetoQueryStop it sees query-stop and cancel-stop, and the action returns
// STATUS_UNSUCCESSFUL. QueryStopVetoed gives the same minors as that refusal but succeeds, because
// there the driver itself did not object. The remove rows follow the same pattern, and only
// surprise removal sends no query first.
INSTANTIATE_TEST_SUITE_P(
    Table, PnpSequence,
    testing::Values(
        Sequence{"Start",
                 {},
                 false,
                 false,
                 STATUS_SUCCESS,
                 Minors({IRP_MN_START_DEVICE}),
                 DeviceState::Started,
                 true},
        Sequence{"QueryStopStopStart",
                 {PnpAction::Rebalance},
                 false,
                 false,
                 STATUS_SUCCESS,
                 Minors({IRP_MN_START_DEVICE, IRP_MN_QUERY_STOP_DEVICE, IRP_MN_STOP_DEVICE,
                         IRP_MN_START_DEVICE}),
                 DeviceState::Started,
                 true},
        Sequence{"QueryStopCancel",
                 {PnpAction::QueryStopVetoed},
                 false,
                 false,
                 STATUS_SUCCESS,
                 Minors({IRP_MN_START_DEVICE, IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE}),
                 DeviceState::Started,
                 true},
        Sequence{"QueryStopFailed",
                 {PnpAction::Rebalance},
                 true,
                 false,
                 STATUS_UNSUCCESSFUL,
                 Minors({IRP_MN_START_DEVICE, IRP_MN_QUERY_STOP_DEVICE, IRP_MN_CANCEL_STOP_DEVICE}),
                 DeviceState::Started,
                 true},
        Sequence{
            "QueryRemoveCancel",
            {PnpAction::QueryRemoveVetoed},
            false,
            false,
            STATUS_SUCCESS,
            Minors({IRP_MN_START_DEVICE, IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE}),
            DeviceState::Started,
            true},
        Sequence{
            "QueryRemoveFailed",
            {PnpAction::Remove},
            false,
            true,
            STATUS_UNSUCCESSFUL,
            Minors({IRP_MN_START_DEVICE, IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_CANCEL_REMOVE_DEVICE}),
            DeviceState::Started,
            true},
        Sequence{"QueryRemoveRemove",
                 {PnpAction::Remove},
                 false,
                 false,
                 STATUS_SUCCESS,
                 Minors({IRP_MN_START_DEVICE, IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE}),
                 DeviceState::Removed,
                 false},
        Sequence{"RemoveThenStartAgain",
                 {PnpAction::Remove, PnpAction::Start},
                 false,
                 false,
                 STATUS_SUCCESS,
                 Minors({IRP_MN_START_DEVICE, IRP_MN_QUERY_REMOVE_DEVICE, IRP_MN_REMOVE_DEVICE,
                         IRP_MN_START_DEVICE}),
                 DeviceState::Started,
                 true},
        Sequence{"SurpriseRemovalThenRemove",
                 {PnpAction::SurpriseRemove},
                 false,
                 false,
                 STATUS_SUCCESS,
                 Minors({IRP_MN_START_DEVICE, IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}),
                 DeviceState::Failed,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// Surprise removal takes the instance out of the tree but leaves its registry key, so creating the
// device again finds the old settings.
TEST_F(PnpTest, AnInstanceKeepsItsDeviceKeyAcrossInstallations) {
    sample::InstallPackage(kSampleId);
    ASSERT_EQ(Pnp().CreateRootDevice(SampleDevice()), STATUS_SUCCESS);
    EXPECT_EQ(sample::Sample().starts, 1u);
    // SurpriseRemove rather than Remove, because a removed device stays in the tree in state
    // Removed, while this one has to disappear completely.
    ASSERT_EQ(Pnp().Perform(kSamplePath, PnpAction::SurpriseRemove), STATUS_SUCCESS);
    EXPECT_FALSE(Pnp().Find(kSamplePath).has_value());
    // The same device comes back: same instance, same key, the defaults are not applied again.
    K().Registry().SetDword(RegistryRoot::LocalMachine,
                            std::u16string(platform::kernel::kEnumKey) + u"\\" + kSamplePath +
                                u"\\Device Parameters",
                            u"SampleValue", 7);
    ASSERT_EQ(Pnp().CreateRootDevice(SampleDevice()), STATUS_SUCCESS);
    EXPECT_EQ(sample::Sample().starts, 2u);
    // The key held 42 after a first installation and was then set to 7. Reading 7 shows that the
    // driver got the kept value; defaults applied again would have brought back 42.
    EXPECT_EQ(sample::Sample().deviceKeyValue, 7u);
    platform::kernel::RegistryValue service;
    EXPECT_EQ(
        K().Registry().QueryValue(RegistryRoot::LocalMachine,
                                  std::u16string(platform::kernel::kEnumKey) + u"\\" + kSamplePath,
                                  u"Service", &service),
        STATUS_SUCCESS);
    HANDLE key = nullptr;
    // The driver's DeviceObject is the head of its own device list, here the function device it
    // put on the stack, and not the physical device the bus made.
    PDRIVER_OBJECT driver = K().Io().FindDriver(sample::kService);
    EXPECT_EQ(IoOpenDeviceRegistryKey(driver->DeviceObject, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key),
              STATUS_INVALID_DEVICE_REQUEST)
        << "the function device is no physical device object";
    // This time the physical device is passed, so the refusal comes from the kind of key asked
    // for.
    EXPECT_EQ(IoOpenDeviceRegistryKey(Pnp().Find(kSamplePath)->pdo, PLUGPLAY_REGKEY_DRIVER,
                                      KEY_READ, &key),
              STATUS_INVALID_PARAMETER);
}

// Starts a 50 ms request, removes the device while it is pending, then tries the old handle and a
// new open.
TEST_F(PnpTest, RemovalWaitsForRequestsInFlightAndRefusesNewOnes) {
    sample::InstallPackage(kSampleId);
    ASSERT_EQ(Pnp().CreateRootDevice(SampleDevice()), STATUS_SUCCESS);
    PEPROCESS process = NewProcess();
    RunInProcess(process, [&] {
        HANDLE file = OpenSample();
        HANDLE event = NewEvent();
        IO_STATUS_BLOCK iosb{};
        // STATUS_SUCCESS is 0, which a zeroed block would already hold. Starting from -1 makes the
        // later check prove that the completion was really written.
        iosb.Status = -1;
        ASSERT_EQ(Control(file, sample::kIoctlDelay, ULONG(50), event, &iosb), STATUS_PENDING);
        const LONGLONG before = NowMs();
        EXPECT_EQ(Pnp().Perform(kSamplePath, PnpAction::Remove), STATUS_SUCCESS);
        // Exactly 50, not at least 50: Perform returns only after the whole delay has passed and
        // adds no time of its own. The two checks below then need no further wait.
        EXPECT_EQ(NowMs() - before, 50) << "the remove lock drained the request in flight first";
        EXPECT_EQ(iosb.Status, STATUS_SUCCESS);
        EXPECT_TRUE(Signalled(event));
        // The handle outlives the device. Requests through it are refused as delete pending, while
        // a new open no longer finds the name at all.
        EXPECT_EQ(Control(file, sample::kIoctlWho, 0), STATUS_DELETE_PENDING);
        HANDLE again = nullptr;
        EXPECT_EQ(IoUserCreateFile(sample::kUserPath, GENERIC_READ, 0, true, &again),
                  STATUS_OBJECT_NAME_NOT_FOUND);
        // The handle is still open after the removal and has to be closed by its owner. The driver
        // is looked up only after that.
        IoUserCloseHandle(file);
    });
    EXPECT_EQ(K().Io().FindDriver(sample::kService), nullptr)
        << "unloaded once its last device went";
}

// A PnP driver's own control device outlives its last PnP device: the driver stays loaded
// until the control device is deleted, then unloads, unless a device has come back by then.
TEST_F(PnpTest, AControlDeviceKeepsItsPnpDriverLoadedUntilItIsDeleted) {
    sample::InstallPackage(kSampleId);
    ASSERT_EQ(Pnp().CreateRootDevice(SampleDevice()), STATUS_SUCCESS);
    PDRIVER_OBJECT driver = K().Io().FindDriver(sample::kService);
    ASSERT_NE(driver, nullptr);
    // Captures `driver` by reference, so the second call creates the device on the driver object
    // found after the reload and not on the first one.
    auto createControl = [&] {
        UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\QxSampleControl");
        PDEVICE_OBJECT control = nullptr;
        EXPECT_EQ(IoCreateDevice(driver, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &control),
                  STATUS_SUCCESS);
        // The I/O manager clears this flag only for devices created in DriverEntry. A device
        // created later keeps refusing opens until its creator clears it.
        control->Flags &= ~DO_DEVICE_INITIALIZING;
        return control;
    };

    PDEVICE_OBJECT control = createControl();
    ASSERT_EQ(Pnp().Perform(kSamplePath, PnpAction::Remove), STATUS_SUCCESS);
    EXPECT_EQ(K().Io().FindDriver(sample::kService), driver) << "its control device still exists";
    EXPECT_EQ(sample::Sample().unloads, 0u);
    // Removing the PnP device left this as the driver's last device object, so deleting it is what
    // sets off the unload.
    IoDeleteDevice(control);
    EXPECT_EQ(K().Io().FindDriver(sample::kService), nullptr) << "its last device object went";
    EXPECT_EQ(sample::Sample().unloads, 1u);

    // The device comes back before the control device goes: the driver is in use again.
    ASSERT_EQ(Pnp().Perform(kSamplePath, PnpAction::Start), STATUS_SUCCESS);
    // The driver was unloaded, so the earlier pointer is stale and the driver must be looked up
    // again.
    driver = K().Io().FindDriver(sample::kService);
    ASSERT_NE(driver, nullptr);
    control = createControl();
    ASSERT_EQ(Pnp().Perform(kSamplePath, PnpAction::Remove), STATUS_SUCCESS);
    ASSERT_EQ(Pnp().Perform(kSamplePath, PnpAction::Start), STATUS_SUCCESS);
    // The removal left an unload waiting for this device, but Start has put a PnP device back
    // since. Deleting the control device must therefore not unload the driver, and the count stays
    // at 1.
    IoDeleteDevice(control);
    EXPECT_EQ(K().Io().FindDriver(sample::kService), driver) << "its PnP device runs again";
    EXPECT_EQ(sample::Sample().unloads, 1u);
    // With the control device gone and the PnP device removed, nothing holds the driver any more,
    // which gives the second unload.
    ASSERT_EQ(Pnp().Perform(kSamplePath, PnpAction::Remove), STATUS_SUCCESS);
    EXPECT_EQ(K().Io().FindDriver(sample::kService), nullptr);
    EXPECT_EQ(sample::Sample().unloads, 2u);
}

TEST_F(PnpTest, FiltersAttachAboveTheFunctionDriverAndRequestsGoThroughThem) {
    // The filter driver is created before the package that lists it, so that it is available when
    // the stack is built.
    bus::CreateFilter();
    sample::InstallPackage(kSampleId, {u"QxFilter"});
    ASSERT_EQ(Pnp().CreateRootDevice(SampleDevice()), STATUS_SUCCESS);
    const auto info = Pnp().Find(kSamplePath);
    ASSERT_TRUE(info);
    // Returns the top of the stack above the physical device. AttachedTo then leads one step down,
    // so the two checks together fix the order: filter, then function driver.
    PDEVICE_OBJECT top = IoGetAttachedDevice(info->pdo);
    EXPECT_EQ(top->DriverObject, K().Io().FindDriver(u"QxFilter"));
    EXPECT_EQ(top->DeviceObjectExtension->AttachedTo->DriverObject,
              K().Io().FindDriver(sample::kService));
    PEPROCESS process = NewProcess();
    RunInProcess(process, [&] {
        HANDLE file = OpenSample(false);
        // No output buffer is passed, and the function driver answers that with this status. A
        // filter that kept the request to itself would not produce it.
        EXPECT_EQ(Control(file, sample::kIoctlWho, 0), STATUS_BUFFER_TOO_SMALL)
            << "the request reached the function driver";
        IoUserCloseHandle(file);
    });
    ASSERT_EQ(Pnp().Perform(kSamplePath, PnpAction::Remove), STATUS_SUCCESS);
    const std::vector<UCHAR> expected = {IRP_MN_START_DEVICE, IRP_MN_QUERY_REMOVE_DEVICE,
                                         IRP_MN_REMOVE_DEVICE};
    std::vector<UCHAR> filter = bus::Bus().filterPnp;
    // The filter may see other minors too, so only the three in question are kept. erase_if
    // preserves their order, and the comparison still checks the sequence.
    std::erase_if(filter, [](UCHAR m) {
        return m != IRP_MN_START_DEVICE && m != IRP_MN_QUERY_REMOVE_DEVICE &&
               m != IRP_MN_REMOVE_DEVICE;
    });
    EXPECT_EQ(filter, expected);
}

TEST_F(PnpTest, ABusReportsChildrenThatAreMatchedStartedAndDroppedBeforeTheirParent) {
    bus::Install();
    // Only the id of child 1 gets a package. Child 2 therefore stays without a driver and shows
    // the unmatched path in the same run.
    sample::InstallPackage(u"QXBUS\\CHILD_01");
    RootDevice busDevice;
    busDevice.deviceId = bus::kRootId;
    busDevice.hardwareIds = {bus::kRootId};
    std::u16string busPath;
    ASSERT_EQ(Pnp().CreateRootDevice(busDevice, &busPath), STATUS_SUCCESS);
    ASSERT_EQ(StateOf(busPath), DeviceState::Started);

    bus::Plug(1);
    bus::Plug(2);
    // Lets the manager finish handling both plugs before the tree is read; the children might not
    // be listed yet otherwise.
    Pnp().WaitIdle();
    const auto busInfo = Pnp().Find(busPath);
    ASSERT_TRUE(busInfo);
    ASSERT_EQ(busInfo->children.size(), 2u);
    std::u16string child1, child2;
    // The order of the children is not relied on. The last character of the path picks the
    // variable: a path ending in 1 goes to child1, the other to child2.
    for (const std::u16string& child : busInfo->children)
        (child.back() == u'1' ? child1 : child2) = child;
    EXPECT_TRUE(child1.starts_with(u"QXBUS\\CHILD\\")) << "instance id made unique by its parent";
    EXPECT_EQ(StateOf(child1), DeviceState::Started);
    EXPECT_EQ(Pnp().Find(child1)->service, sample::kService);
    EXPECT_EQ(StateOf(child2), DeviceState::NoDriver);
    const auto unmatched = Pnp().UnmatchedDevices();
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_EQ(unmatched[0].instancePath, child2);
    // The ids come in the bus's order, the specific one before the general one.
    EXPECT_EQ(unmatched[0].hardwareIds,
              (std::vector<std::u16string>{u"QXBUS\\CHILD_02", u"QXBUS\\CHILD"}));
    EXPECT_EQ(sample::Sample().Pnp(), Minors({IRP_MN_START_DEVICE}));

    bus::Unplug(1);
    Pnp().WaitIdle();
    EXPECT_FALSE(Pnp().Find(child1).has_value());
    // An unplugged child is already gone, so its driver is not asked: surprise removal and remove
    // arrive with no query-remove.
    EXPECT_EQ(sample::Sample().Pnp(),
              Minors({IRP_MN_START_DEVICE, IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}));
    EXPECT_EQ(K().Io().FindDriver(sample::kService), nullptr);
    EXPECT_EQ(bus::Bus().Removals(), std::vector<std::string>{"child 1"});

    // Plugged again it is the same instance with the same key.
    bus::Plug(1);
    Pnp().WaitIdle();
    // child1 still holds the path from the first plug, so finding it Started proves that the
    // instance path was used again.
    EXPECT_EQ(StateOf(child1), DeviceState::Started);
    EXPECT_EQ(sample::Sample().starts, 2u);

    ASSERT_EQ(Pnp().Perform(busPath, PnpAction::Remove), STATUS_SUCCESS);
    const auto removals = bus::Bus().Removals();
    // Four in all: child 1 from the earlier unplug, then child 1 again, child 2 and the bus. Child
    // 2 counts although it never had a function driver. The order of the two children is left
    // open; only the bus has to be last.
    ASSERT_EQ(removals.size(), 4u);
    EXPECT_EQ(removals.back(), "bus") << "children go before their parent";
    // Remove keeps the bus itself in the tree as Removed but takes its children out.
    EXPECT_TRUE(Pnp().Find(busPath)->children.empty());
    EXPECT_EQ(StateOf(busPath), DeviceState::Removed);
}

TEST_F(PnpTest, ABusThatVanishesTellsItsWholeTreeBeforeRemovingChildrenFirst) {
    bus::Install();
    sample::InstallPackage(u"QXBUS\\CHILD_01");
    RootDevice busDevice;
    busDevice.deviceId = bus::kRootId;
    busDevice.hardwareIds = {bus::kRootId};
    std::u16string busPath;
    ASSERT_EQ(Pnp().CreateRootDevice(busDevice, &busPath), STATUS_SUCCESS);
    bus::Plug(1);
    Pnp().WaitIdle();
    ASSERT_EQ(Pnp().Perform(busPath, PnpAction::SurpriseRemove), STATUS_SUCCESS);
    // Two passes over the tree: everyone is told of the surprise removal before anyone is removed,
    // and in both passes the child comes before the bus.
    EXPECT_EQ(bus::Bus().Events(),
              (std::vector<std::string>{"surprise child 1", "surprise bus", "child 1", "bus"}));
    EXPECT_EQ(sample::Sample().Pnp(),
              Minors({IRP_MN_START_DEVICE, IRP_MN_SURPRISE_REMOVAL, IRP_MN_REMOVE_DEVICE}));
    EXPECT_FALSE(Pnp().Find(busPath).has_value());
    EXPECT_EQ(K().Io().FindDriver(u"QxBus"), nullptr)
        << "the bus driver unloaded: its child's object was deleted as well";
}

TEST_F(PnpTest, InterfacesArePublishedAndOpenTheDeviceStack) {
    std::vector<std::pair<std::u16string, bool>> events;
    const int token =
        Pnp().SubscribeInterfaces([&](const GUID& g, const std::u16string& link, bool arrival) {
            // The callback is given the interface class, so arrivals of other classes are left out
            // and the counts below concern this one only.
            if (g == sample::kInterface)
                events.emplace_back(link, arrival);
        });
    sample::InstallPackage(kSampleId);
    ASSERT_EQ(Pnp().CreateRootDevice(SampleDevice()), STATUS_SUCCESS);
    // The link is the instance path with each backslash turned into #, followed by the interface
    // class: ROOT\QXSAMPLE\0000 becomes ROOT#QXSAMPLE#0000#{...}. Case is ignored in the
    // comparison.
    const std::u16string link = u"\\??\\ROOT#QXSAMPLE#0000#{5f8e1c2a-4b1d-4c6e-9a31-7d22106b5e44}";
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(platform::base::EqualNoCase(events[0].first, link));
    EXPECT_TRUE(events[0].second);
    EXPECT_EQ(Pnp().EnabledInterfaces(sample::kInterface).size(), 1u);
    PEPROCESS process = NewProcess();
    RunInProcess(process, [&] {
        HANDLE file = nullptr;
        ASSERT_EQ(IoUserCreateFile(link, GENERIC_READ, 0, false, &file), STATUS_SUCCESS);
        sample::WhoReply who{};
        // Success with a reply buffer shows that opening the link leads to the function driver and
        // not just to some object of that name.
        EXPECT_EQ(Control(file, sample::kIoctlWho, 0, nullptr, nullptr, &who, sizeof who),
                  STATUS_SUCCESS);
        IoUserCloseHandle(file);
    });
    UNICODE_STRING name = Counted(link);
    // The driver has enabled the interface already, so enabling it a second time reports that it
    // exists.
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, TRUE), STATUS_OBJECT_NAME_EXISTS);
    ASSERT_EQ(Pnp().Perform(kSamplePath, PnpAction::SurpriseRemove), STATUS_SUCCESS);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[1].second);
    EXPECT_TRUE(Pnp().EnabledInterfaces(sample::kInterface).empty());
    // The surprise removal has already disabled the interface, so there is nothing left to
    // disable.
    EXPECT_EQ(IoSetDeviceInterfaceState(&name, FALSE), STATUS_OBJECT_NAME_NOT_FOUND);
    // The callback holds a reference to the local `events`, so the subscription must end before
    // this function does.
    Pnp().Unsubscribe(token);
}

TEST_F(PnpTest, SystemSleepAndWakeReachTheDevicePowerHandling) {
    sample::InstallPackage(kSampleId);
    ASSERT_EQ(Pnp().CreateRootDevice(SampleDevice()), STATUS_SUCCESS);
    // The driver must see the system state and also take its device to the matching power state:
    // Sleeping3 gives D3, and Working gives D0 again.
    EXPECT_EQ(Pnp().SetSystemPowerState(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(Pnp().SystemPowerState(), PowerSystemSleeping3);
    EXPECT_EQ(Pnp().Find(kSamplePath)->devicePower, PowerDeviceD3) << "the bus saw D3 too";
    EXPECT_EQ(Pnp().SetSystemPowerState(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(Pnp().Find(kSamplePath)->devicePower, PowerDeviceD0);
    // Held to the end of the test, because both vectors below are shared with the driver and are
    // compared in place.
    std::lock_guard lock(sample::Sample().mutex);
    EXPECT_EQ(sample::Sample().systemPower,
              (std::vector<SYSTEM_POWER_STATE>{PowerSystemSleeping3, PowerSystemWorking}));
    EXPECT_EQ(sample::Sample().devicePower,
              (std::vector<DEVICE_POWER_STATE>{PowerDeviceD3, PowerDeviceD0}));
}

TEST_F(PnpTest, AWaitWakeIsHeldUntilCancelledOrTheDeviceWakes) {
    sample::InstallPackage(kSampleId);
    ASSERT_EQ(Pnp().CreateRootDevice(SampleDevice()), STATUS_SUCCESS);
    PEPROCESS process = NewProcess();
    // Copies the status out under the driver's lock, so each check sees the value at that moment.
    auto wake = [] {
        std::lock_guard lock(sample::Sample().mutex);
        return sample::Sample().wakeStatus;
    };
    RunInProcess(process, [&] {
        HANDLE file = OpenSample(false);
        // Arming succeeds at once, while the wait-wake request it started stays pending. The two
        // results are separate.
        ASSERT_EQ(Control(file, sample::kIoctlArmWake, 0), STATUS_SUCCESS);
        // Much longer than the 10 ms given to the completions below, to show that time alone does
        // not finish the request.
        DelayMs(100);
        EXPECT_EQ(wake(), STATUS_PENDING) << "held by the bus";
        EXPECT_EQ(Control(file, sample::kIoctlDisarmWake, 0), STATUS_SUCCESS);
        DelayMs(10);
        EXPECT_EQ(wake(), STATUS_CANCELLED);
        // The cancelled request is used up, so a new one is armed for the wake signal to complete.
        ASSERT_EQ(Control(file, sample::kIoctlArmWake, 0), STATUS_SUCCESS);
        DelayMs(10);
        EXPECT_EQ(Pnp().SignalWake(kSamplePath), STATUS_SUCCESS);
        DelayMs(10);
        EXPECT_EQ(wake(), STATUS_SUCCESS);
        IoUserCloseHandle(file);
    });
}

} // namespace
} // namespace kernel_test
