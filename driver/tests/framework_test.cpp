// The device-object framework on the kernel's PnP and power managers: a table of PnP
// sequences, requests the framework answers itself, system power transitions, and child
// devices reported, removed and dropped.
#include <algorithm>

#include "driver/core/pnp_device_base.h"
#include "driver/tests/framework_driver.h"
#include "driver/tests/kernel_machine.h"
#include "driver/tests/power_request_log.h"

namespace driver_test {
namespace {

using platform::kernel::DeviceState;
using platform::kernel::PnpAction;
using platform::kernel::RootDevice;
using Calls = std::vector<std::string>;

constexpr char16_t kPath[] = u"ROOT\\QXFRAME\\0000";

class FrameworkTest : public KernelMachineTest {
protected:
    void SetUp() override {
        framework::Frame().Reset();
        framework::Install();
        poolMark_ = K().Pool().Mark();
    }
    NTSTATUS CreateDevice() {
        RootDevice device;
        device.deviceId = u"ROOT\\QXFRAME";
        device.hardwareIds = {framework::kHardwareId};
        return K().Pnp().CreateRootDevice(device);
    }
    DeviceState StateOf(std::u16string_view path) {
        const auto info = K().Pnp().Find(path);
        return info ? info->state : DeviceState::Failed;
    }
    // Instance paths of the bus's children.
    std::vector<std::u16string> Children() {
        const auto info = K().Pnp().Find(kPath);
        return info ? info->children : std::vector<std::u16string>{};
    }
    NTSTATUS SendPnp(UCHAR minor) { return SendPnpToStack(K().Pnp().Find(kPath)->pdo, minor); }
    // After the last device went the driver unloads with its leak checks; nothing of the
    // framework's tags may be left either way.
    void ExpectNothingLeft() { EXPECT_EQ(K().Pool().LeakReport(poolMark_), ""); }

    ULONGLONG poolMark_ = 0;
};

struct Sequence {
    const char* name;
    std::vector<PnpAction> actions;
    NTSTATUS startResult;
    NTSTATUS queryStopResult;
    NTSTATUS lastStatus;
    Calls calls;
    DeviceState state;
    bool loaded; // the driver is still loaded afterwards
};
void PrintTo(const Sequence& c, std::ostream* os) {
    *os << c.name;
}

class FrameworkSequence : public FrameworkTest, public testing::WithParamInterface<Sequence> {};

TEST_P(FrameworkSequence, DrivesTheHooksInOrder) {
    const Sequence& c = GetParam();
    framework::Frame().startResult = c.startResult;
    framework::Frame().queryStopResult = c.queryStopResult;
    const NTSTATUS created = CreateDevice();
    NTSTATUS status = created;
    for (PnpAction action : c.actions)
        status = K().Pnp().Perform(kPath, action);
    EXPECT_EQ(status, c.lastStatus);
    EXPECT_EQ(framework::Frame().Calls(), c.calls);
    EXPECT_EQ(StateOf(kPath), c.state);
    EXPECT_EQ(K().Io().FindDriver(framework::kService) != nullptr, c.loaded);
    if (c.loaded) {
        EXPECT_EQ(framework::BusPnpState(), c.state == DeviceState::Started ? kPnpStarted : 0u);
        K().Pnp().Perform(kPath, PnpAction::Remove);
    }
    EXPECT_FALSE(framework::HasBus());
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Table, FrameworkSequence,
    testing::Values(Sequence{"Start",
                             {},
                             STATUS_SUCCESS,
                             STATUS_SUCCESS,
                             STATUS_SUCCESS,
                             Calls{"start"},
                             DeviceState::Started,
                             true},
                    Sequence{"StopAndStartAgain",
                             {PnpAction::Rebalance},
                             STATUS_SUCCESS,
                             STATUS_SUCCESS,
                             STATUS_SUCCESS,
                             Calls{"start", "query-stop", "stop", "start"},
                             DeviceState::Started,
                             true},
                    Sequence{"QueryStopCancelled",
                             {PnpAction::QueryStopVetoed},
                             STATUS_SUCCESS,
                             STATUS_SUCCESS,
                             STATUS_SUCCESS,
                             Calls{"start", "query-stop", "cancel-stop"},
                             DeviceState::Started,
                             true},
                    Sequence{"QueryStopRefused",
                             {PnpAction::Rebalance},
                             STATUS_SUCCESS,
                             STATUS_DEVICE_BUSY,
                             STATUS_DEVICE_BUSY,
                             Calls{"start", "query-stop", "cancel-stop"},
                             DeviceState::Started,
                             true},
                    Sequence{"QueryRemoveCancelled",
                             {PnpAction::QueryRemoveVetoed},
                             STATUS_SUCCESS,
                             STATUS_SUCCESS,
                             STATUS_SUCCESS,
                             Calls{"start", "query-remove", "cancel-remove"},
                             DeviceState::Started,
                             true},
                    Sequence{
                        "Remove",
                        {PnpAction::Remove},
                        STATUS_SUCCESS,
                        STATUS_SUCCESS,
                        STATUS_SUCCESS,
                        Calls{"start", "query-remove", "remove", "after-removal", "bus deleted"},
                        DeviceState::Removed,
                        false},
                    Sequence{"SurpriseRemoval",
                             {PnpAction::SurpriseRemove},
                             STATUS_SUCCESS,
                             STATUS_SUCCESS,
                             STATUS_SUCCESS,
                             Calls{"start", "surprise", "after-surprise", "remove", "after-removal",
                                   "bus deleted"},
                             DeviceState::Failed, // gone from the tree
                             false},
                    Sequence{"StartFails",
                             {},
                             STATUS_DEVICE_NOT_READY,
                             STATUS_SUCCESS,
                             STATUS_SUCCESS, // the device is created; its start fails
                             Calls{"start", "remove", "after-removal", "bus deleted"},
                             DeviceState::Failed,
                             false}),
    [](const auto& info) { return std::string(info.param.name); });

// A cancel whose query was vetoed above the device (so it never came here) finds the device
// still started: it is passed down without the hook and restores nothing, so the device
// still powers down and up with the system.
class CancelWhileStarted : public FrameworkTest, public testing::WithParamInterface<UCHAR> {};

TEST_P(CancelWhileStarted, PassesWithoutTheHookAndKeepsTheDeviceStarted) {
    ASSERT_EQ(CreateDevice(), STATUS_SUCCESS);
    EXPECT_EQ(SendPnp(GetParam()), STATUS_SUCCESS);
    EXPECT_EQ(framework::Frame().Calls(), Calls{"start"});
    EXPECT_EQ(framework::BusPnpState(), kPnpStarted);
    ASSERT_EQ(K().Pnp().SetSystemPowerState(PowerSystemSleeping3), STATUS_SUCCESS);
    ASSERT_EQ(K().Pnp().SetSystemPowerState(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(framework::Frame().Calls(),
              (Calls{"start", "query-power D3", "power-down D3", "power-up D0"}));
    K().Pnp().Perform(kPath, PnpAction::Remove);
    ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Minor, CancelWhileStarted,
                         testing::Values(UCHAR(IRP_MN_CANCEL_STOP_DEVICE),
                                         UCHAR(IRP_MN_CANCEL_REMOVE_DEVICE)),
                         [](const auto& info) {
                             return info.param == IRP_MN_CANCEL_STOP_DEVICE ? "CancelStop"
                                                                            : "CancelRemove";
                         });

TEST_F(FrameworkTest, SleepAndWakePowerTheDeviceDownAndUp) {
    ASSERT_EQ(CreateDevice(), STATUS_SUCCESS);
    ASSERT_EQ(K().Pnp().SetSystemPowerState(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(K().Pnp().Find(kPath)->devicePower, PowerDeviceD3);
    ASSERT_EQ(K().Pnp().SetSystemPowerState(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(K().Pnp().Find(kPath)->devicePower, PowerDeviceD0);
    EXPECT_EQ(framework::Frame().Calls(),
              (Calls{"start", "query-power D3", "power-down D3", "power-up D0"}));
    K().Pnp().Perform(kPath, PnpAction::Remove);
    ExpectNothingLeft();
}

TEST_F(FrameworkTest, RefusedDeviceQueryStillLetsTheNextPowerRequestThrough) {
    framework::Frame().queryDevicePowerResult = STATUS_UNSUCCESSFUL;
    ASSERT_EQ(CreateDevice(), STATUS_SUCCESS);
    ClearStartedPowerRequests();
    EXPECT_EQ(K().Pnp().SetSystemPowerState(PowerSystemSleeping3), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(K().Pnp().Find(kPath)->devicePower, PowerDeviceD0);
    const auto started = StartedPowerRequests();
    EXPECT_TRUE(std::any_of(started.begin(), started.end(), [](const StartedPowerRequest& r) {
        return r.minor == IRP_MN_QUERY_POWER && r.type == DevicePowerState &&
               r.state.DeviceState == PowerDeviceD3;
    })) << "the refused device query started the next power request";
    EXPECT_EQ(framework::Frame().Calls(), (Calls{"start", "query-power D3"}));
    K().Pnp().Perform(kPath, PnpAction::Remove);
    ExpectNothingLeft();
}

TEST_F(FrameworkTest, ChildrenAreReportedAndDeletedOnlyWhenMissing) {
    ASSERT_EQ(CreateDevice(), STATUS_SUCCESS);
    ASSERT_EQ(framework::PlugChild(), 1);
    K().Pnp().WaitIdle();
    ASSERT_EQ(Children().size(), 1u);
    const std::u16string child = Children()[0];
    EXPECT_EQ(StateOf(child), DeviceState::Started);
    // Removed while its parent still reports it: the device object stays for a later start.
    EXPECT_EQ(K().Pnp().Perform(child, PnpAction::Remove), STATUS_SUCCESS);
    EXPECT_EQ(framework::LiveChildren(), 1);
    EXPECT_EQ(K().Pnp().Perform(child, PnpAction::Start), STATUS_SUCCESS);
    EXPECT_EQ(StateOf(child), DeviceState::Started);
    // No longer reported: surprise removal, then its removal deletes it.
    framework::UnplugChildren();
    K().Pnp().WaitIdle();
    EXPECT_EQ(framework::LiveChildren(), 0);
    EXPECT_TRUE(Children().empty());
    EXPECT_EQ(framework::Frame().Calls(),
              (Calls{"start", "child 1 start", "child 1 remove", "child 1 start",
                     "child 1 surprise", "child 1 remove", "child 1 deleted"}));
    K().Pnp().Perform(kPath, PnpAction::Remove);
    ExpectNothingLeft();
}

TEST_F(FrameworkTest, RemovingTheBusTakesItsChildrenAlong) {
    ASSERT_EQ(CreateDevice(), STATUS_SUCCESS);
    framework::PlugChild();
    framework::PlugChild();
    K().Pnp().WaitIdle();
    ASSERT_EQ(Children().size(), 2u);
    EXPECT_EQ(K().Pnp().Perform(kPath, PnpAction::Remove), STATUS_SUCCESS);
    EXPECT_EQ(framework::LiveChildren(), 0) << "the parent's removal deletes the reported children";
    EXPECT_FALSE(framework::HasBus());
    ExpectNothingLeft();
}

TEST_F(FrameworkTest, SurpriseRemovedBusMarksItsChildMissingForItsOwnRemoval) {
    ASSERT_EQ(CreateDevice(), STATUS_SUCCESS);
    framework::PlugChild();
    K().Pnp().WaitIdle();
    EXPECT_EQ(K().Pnp().Perform(kPath, PnpAction::SurpriseRemove), STATUS_SUCCESS);
    EXPECT_EQ(framework::LiveChildren(), 0);
    // Every surprise removal comes first: the bus marks its child missing, so the child's own
    // removal deletes it.
    EXPECT_EQ(
        framework::Frame().Calls(),
        (Calls{"start", "child 1 start", "child 1 surprise", "surprise", "after-surprise",
               "child 1 remove", "child 1 deleted", "remove", "after-removal", "bus deleted"}));
    ExpectNothingLeft();
}

} // namespace
} // namespace driver_test
