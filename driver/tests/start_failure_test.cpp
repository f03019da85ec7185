// Starts that fail and loads that fail, each with the event-log entries the driver writes and
// nothing left behind; and the plug-in of an upper filter in each of the ways it can answer.
#include <functional>

#include "driver/tests/driver_machine.h"
#include "driver/tests/lower_filter.h"
#include "platform/kernel/faults.h"
#include "platform/usb/hub_driver.h"
#include "zentor_guid.h"

namespace driver_test {
namespace {

using peers::plugin_filter::Filter;
using peers::plugin_filter::Mode;
using peers::quintara::ControlFault;
using peers::quintara::ControlFaultKind;
using peers::quintara::DescriptorFaultKind;
using peers::quintara::RequestType;
using platform::kernel::FaultSite;
using platform::kernel::ScopedFault;
using Texts = std::vector<std::u16string>;

// Adds nothing of its own; it gives the plain test and the four parameterised suites below one
// common base.
class StartFailureTest : public DriverMachineTest {};

// One way to spoil the device before it is plugged in, with the whole log that the failed start
// must leave.
struct StartFailure {
    const char* name;
    // Runs on a copy of a working device's configuration, so each case differs from a good start
    // by the one fault it adds.
    std::function<void(QuintaraConfig&)> configure;
    Texts logs;
};
// GoogleTest finds this overload through the argument's namespace and prints the name for a
// failing case; without it the report would show the struct's raw bytes.
void PrintTo(const StartFailure& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface supplies only GetParam; the fixture already brings testing::Test, so
// TestWithParam would add a second copy of that base.
class StartFailures : public StartFailureTest, public testing::WithParamInterface<StartFailure> {};

// Installing only makes the driver available; the load, the failed start and the log entries all
// come from Plug. The fault must therefore be in the configuration before that call.
TEST_P(StartFailures, LogTheirStepAndLeaveNothingBehind) {
    const StartFailure& c = GetParam();
    InstallDriver();
    QuintaraConfig config = ApplicationDevice();
    c.configure(config);
    const unsigned port = Plug(config);
    EXPECT_EQ(StateOf(port), DeviceState::Failed);
    // The vectors are compared whole, so a missing, additional or reordered entry fails the case
    // as surely as a wrong text.
    EXPECT_EQ(LogTexts(), c.logs);
    // The top two bits of an event id give its severity, and 3 is an error. A failure logged as a
    // warning would have the right text and still be caught here.
    for (const auto& entry : K().Events().Entries())
        EXPECT_EQ(entry.eventId, 0xE0070003u) << "errors";
    // The unload follows the failed start on the scheduler, so it is awaited rather than checked
    // once.
    EXPECT_TRUE(RunUntil([&] { return !DriverLoaded(); })) << "unloaded with its leak checks";
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartFailures,
    testing::Values(
        StartFailure{"NoFirmware",
                     [](QuintaraConfig& c) {
                         // Gives the same single text as a wrong boot magic, so the log alone does
                         // not tell these two causes apart.
                         c.faults.descriptors.push_back({DescriptorFaultKind::NoLanguages, 0});
                     },
                     {u"Boot hardware failed."}},
        StartFailure{"WrongBootMagic",
                     [](QuintaraConfig& c) { c.faults.boot.wrongMagic = true; },
                     {u"Boot hardware failed."}},
        StartFailure{"DeviceInfoRefused",
                     [](QuintaraConfig& c) {
                         // Two entries are expected because the read of the record logs its own
                         // failure before the boot step that needed it logs another.
                         c.faults.control.push_back(
                             {RequestType::Vendor, 0x03, ControlFaultKind::Stall, 0, 0});
                     },
                     {u"Get DI record failed.", u"Boot hardware failed."}},
        StartFailure{"ConfigurationRefused",
                     [](QuintaraConfig& c) {
                         // Standard request 0x09 is SET_CONFIGURATION. The boot step has passed by
                         // then, so no boot text appears.
                         c.faults.control.push_back(
                             {RequestType::Standard, 0x09, ControlFaultKind::Stall, 0, 0});
                     },
                     {u"Set Configuration failed."}},
        StartFailure{"NoMessagePipes",
                     [](QuintaraConfig& c) {
                         // The device still accepts its configuration, since the text about Set
                         // Configuration is absent; the start fails later, when the message path
                         // is set up.
                         c.faults.descriptors.push_back({DescriptorFaultKind::EndpointCount, 0});
                     },
                     {u"Setup msg path failed."}}),
    [](const auto& info) { return std::string(info.param.name); });

// The steps of the start that ask the bus: each failure writes its text, gives the bus
// interface back and leaves the interface unconfigured; a device information record that
// cannot be read for the serial leaves the USB instance id as the serial.
struct RefusedStep {
    const char* name;
    lower_filter::Refuse refuse;
    unsigned skip; // matching requests that pass first
    Texts logs;
    bool starts = false; // with the instance id as its serial
};
void PrintTo(const RefusedStep& c, std::ostream* os) {
    *os << c.name;
}

class RefusedSteps : public StartFailureTest, public testing::WithParamInterface<RefusedStep> {};

// A lower filter refuses one chosen request, which reaches steps that a faulty device cannot make
// fail. The case then expects either a failed start with everything given back, or a start that
// goes on with a substitute serial.
TEST_P(RefusedSteps, LogTheirStepOrFallBack) {
    const RefusedStep& c = GetParam();
    // The filter driver has to exist before Plug builds the device stack that names it in its
    // settings.
    ASSERT_EQ(lower_filter::CreateDriver(K()), STATUS_SUCCESS);
    // With a skip of 0 the first matching request is refused; with 1 the first passes and the
    // second is refused.
    lower_filter::Arm(c.refuse, c.skip);
    // Chosen to differ from the serial in the device's own record, so the check on SerialLong can
    // tell which source was used.
    lower_filter::AnswerInstanceId(u"QXFILTERED0001");
    InstallSettings settings;
    settings.lowerFilters = {lower_filter::kDriverName};
    InstallDriver(settings);
    const unsigned port = Plug(ApplicationDevice());
    // Looked up after Plug, since the port has a physical device object to ask for only once
    // something is plugged into it.
    const platform::usb::BusDevice* bus = platform::usb::BusDeviceOf(Host().Status(port).pdo);
    ASSERT_NE(bus, nullptr);
    // Shows that the refusal was really met. If the driver stopped sending the request, the case
    // would otherwise test nothing.
    EXPECT_GE(lower_filter::Refused(), 1u);
    EXPECT_EQ(LogTexts(), c.logs);
    if (c.starts) {
        // Fatal on failure, because the next check reads the first entry of the device list, which
        // is meaningful only for a started device.
        ASSERT_EQ(StateOf(port), DeviceState::Started);
        EXPECT_EQ(std::u16string(DeviceList().Devices[0].SerialLong), u"QXFILTERED0001")
            << "the instance id, not the record's serial";
    } else {
        EXPECT_EQ(StateOf(port), DeviceState::Failed);
        EXPECT_EQ(bus->interfaceReferences.load(), 0) << "the bus interface given back";
        // Configuration value 0 is USB's unconfigured state, so the driver must have deselected
        // whatever it had selected before the step failed.
        EXPECT_EQ(Device(port).State().configuration, 0) << "deconfigured";
        EXPECT_TRUE(RunUntil([&] { return !DriverLoaded(); })) << "unloaded with its leak checks";
    }
    // The filter's settings are made through free functions and not through this test's machine,
    // so they are put back for the next case.
    lower_filter::Arm(lower_filter::Refuse::Nothing);
    lower_filter::AnswerInstanceId({});
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedSteps,
    testing::Values(
        RefusedStep{"BusInterface",
                    lower_filter::Refuse::BusInterface,
                    0,
                    {u"Query Bus Interface failed."}},
        RefusedStep{"DeviceDescriptor",
                    lower_filter::Refuse::DeviceDescriptor,
                    0,
                    {u"Get Device desc failed."}},
        RefusedStep{"InstanceId", lower_filter::Refuse::InstanceId, 0, {u"Query serial failed."}},
        RefusedStep{
            "Capabilities", lower_filter::Refuse::Capabilities, 0, {u"Query capabilities failed."}},
        // The boot reads the record first; the serial's read is the second.
        RefusedStep{"DeviceInfoForTheSerial",
                    lower_filter::Refuse::DeviceInfo,
                    1,
                    {u"Get DI record failed."},
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// Another driver takes the control device's name first. The order matters: the squatter must own
// the name before Plug, because the driver creates its control device during the start.
TEST_F(StartFailureTest, ControlDeviceNameTakenFailsTheStart) {
    InstallDriver();
    UNICODE_STRING name = RTL_CONSTANT_STRING(u"\\Device\\" ZENTOR_INTERFACE_GUID_STRING);
    PDRIVER_OBJECT other = nullptr;
    // IoCreateDevice needs a driver object as the owner of the new device, so a minimal second
    // driver is made for it.
    ASSERT_EQ(K().Io().CreateBuiltinDriver(
                  u"QxSquatter",
                  [](PDRIVER_OBJECT driver, PUNICODE_STRING) {
                      // Windows cannot unload a driver that has no unload routine. An empty one is
                      // enough, as the test deletes the device itself.
                      driver->DriverUnload = [](PDRIVER_OBJECT) {};
                      return STATUS_SUCCESS;
                  },
                  &other),
              STATUS_SUCCESS);
    PDEVICE_OBJECT squatter = nullptr;
    ASSERT_EQ(IoCreateDevice(other, 0, &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &squatter),
              STATUS_SUCCESS);
    const unsigned port = Plug(ApplicationDevice());
    EXPECT_EQ(StateOf(port), DeviceState::Failed);
    EXPECT_EQ(LogTexts(), Texts{u"Unable to create static device."});
    // The entry carries the status of the failed creation, so the log gives the cause as well as
    // the step.
    EXPECT_EQ(K().Events().Entries()[0].finalStatus, STATUS_OBJECT_NAME_COLLISION);
    IoDeleteDevice(squatter);
}

// One allocation to fail while the driver loads or adds its device, with the log and the status
// its first entry must carry.
struct LoadFailure {
    const char* name;
    platform::kernel::FaultSpec fault;
    Texts logs;
    NTSTATUS finalStatus;
};
void PrintTo(const LoadFailure& c, std::ostream* os) {
    *os << c.name;
}

// These failures come before the start proper, so they are provoked through the kernel's allocator
// and not through the device or a filter.
class LoadFailures : public StartFailureTest, public testing::WithParamInterface<LoadFailure> {};

// Without memory for the driver object, for the registry path's copy (after which unload
// does not run, so the entry routine must destroy what it made) or for the function device.
TEST_P(LoadFailures, LogInsufficientMemoryAndLeaveNothingBehind) {
    const LoadFailure& c = GetParam();
    InstallDriver();
    {
        // The fault covers only the first Plug; it must be gone before the second device is
        // plugged in, which has to start normally.
        ScopedFault fault(c.fault);
        Plug(ApplicationDevice());
        // Exactly one allocation failed, so the result belongs to the chosen block and not to a
        // later one with the same tag.
        EXPECT_EQ(fault.Produced(), 1u);
    }
    EXPECT_TRUE(RunUntil([&] { return !DriverLoaded(); }));
    // The global pointer to the driver object must be null again, or the next load would find a
    // stale one.
    EXPECT_EQ(KernelDriver::Get(), nullptr);
    EXPECT_EQ(LogTexts(), c.logs);
    // Fatal on an empty log, because the next line reads the first entry.
    ASSERT_FALSE(K().Events().Entries().empty());
    EXPECT_EQ(K().Events().Entries()[0].finalStatus, c.finalStatus);
    // The next device is served normally.
    EXPECT_EQ(StateOf(Plug(ApplicationDevice(2))), DeviceState::Started);
}

// DriverObject and FunctionDevice name the same pool tag and differ only in the third value: 0
// hits the driver object, 1 the function device allocated after it.
INSTANTIATE_TEST_SUITE_P(Table, LoadFailures,
                         testing::Values(LoadFailure{"DriverObject",
                                                     {FaultSite::PoolAllocation, "KnKn", 0, 1},
                                                     {u"Insufficient memory."},
                                                     STATUS_INSUFFICIENT_RESOURCES},
                                         LoadFailure{"RegistryPathCopy",
                                                     {FaultSite::PoolAllocation, "KnSB", 0, 1},
                                                     {u"Insufficient memory."},
                                                     STATUS_INSUFFICIENT_RESOURCES},
                                         LoadFailure{"FunctionDevice",
                                                     {FaultSite::PoolAllocation, "KnKn", 1, 1},
                                                     {u"Insufficient memory."},
                                                     STATUS_INSUFFICIENT_RESOURCES}),
                         [](const auto& info) { return std::string(info.param.name); });

// One answer of the plug-in, with its effect on the log, on the calls it sees and on the flag
// shown to applications.
struct PluginCase {
    const char* name;
    bool filter;
    // Matters only when filter is true. NoFilter carries Working and still expects no calls and no
    // attachment.
    Mode mode;
    Texts logs;
    std::vector<std::string> calls; // what the plug-in saw until the device's removal
    bool attached;
};
void PrintTo(const PluginCase& c, std::ostream* os) {
    *os << c.name;
}

class Plugins : public StartFailureTest, public testing::WithParamInterface<PluginCase> {};

// Whatever the plug-in answers, the device must start. The differences show in the log, in the
// plug-in flag of the device list and in the calls recorded up to the removal.
TEST_P(Plugins, AreOptionalAndLoggedOnlyWhenTheyAnswerWrongly) {
    const PluginCase& c = GetParam();
    // Clears what an earlier case recorded and sets the answer; it has to come before Plug, during
    // which the plug-in is asked.
    Filter().Reset(c.mode);
    InstallSettings settings;
    settings.pluginFilter = c.filter;
    InstallDriver(settings);
    const unsigned port = Plug(ApplicationDevice());
    EXPECT_EQ(StateOf(port), DeviceState::Started) << "the plug-in never fails the start";
    EXPECT_EQ(LogTexts(), c.logs);
    const ZENTOR_DEVICE_LIST list = DeviceList();
    // Fatal unless there is one device, as the next check reads the first entry.
    ASSERT_EQ(list.Count, 1u);
    EXPECT_EQ((list.Devices[0].Flags & ZENTOR_DEVICE_FLAG_PLUGIN) != 0, c.attached);
    Unplug(port);
    // Compared after Unplug, because a working plug-in gets its detach only with the removal.
    EXPECT_EQ(Filter().Calls(), c.calls);
    EXPECT_EQ(Filter().host, nullptr) << "told that the driver is gone";
}

// The call lists pin order and repeats. A null object ends in one detach, a wrong version or a
// failed create in two, and a working plug-in in one. The channels call follows create even when
// create fails.
INSTANTIATE_TEST_SUITE_P(
    Table, Plugins,
    testing::Values(PluginCase{"NoFilter", false, Mode::Working, {}, {}, false},
                    PluginCase{"NoPlugin", true, Mode::NoPlugin, {}, {}, false},
                    PluginCase{"NullObject",
                               true,
                               Mode::NullObject,
                               {u"Plugin returned NULL interface."},
                               {"attach", "detach"},
                               false},
                    PluginCase{"WrongVersion",
                               true,
                               Mode::WrongVersion,
                               {u"Plugin interface version mismatch."},
                               {"attach", "version", "detach", "detach"},
                               false},
                    PluginCase{"CreateFails",
                               true,
                               Mode::CreateFails,
                               {u"Plugin OnCreate failed."},
                               {"attach", "version", "create", "channels 0 0", "detach", "detach"},
                               false},
                    PluginCase{"Working",
                               true,
                               Mode::Working,
                               {},
                               {"attach", "version", "create", "channels 0 0", "detach"},
                               true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace driver_test
