// The driver connection's device objects: kept across refreshes while their device stays,
// dropped when it goes, replaced when it comes back under a new id, in the driver's order.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/zentor/tests/zentor_fixture.h"
#include "lib/zentor/zentor_driver.h"

namespace {

using recording::Descriptor;
using zentor_test::kName;
using zentor_test::ZentorTest;

// Device objects that carry the order of their creation, so that a test can tell a kept
// object from a new one even when the allocator reuses an address.
class NumberedDevice : public ZentorDevice {
public:
    explicit NumberedDevice(int number, bool failOpen) : number_(number), failOpen_(failOpen) {}
    int Number() const { return number_; }
    DWORD OnOpened() override { return failOpen_ ? ZENTOR_STATUS_NOT_SUPPORTED : 0; }

private:
    int number_;
    bool failOpen_;
};

class NumberingDriver : public ZentorDriver {
public:
    ZentorDevice* CreateDevice() override {
        ++created_;
        if (skipNext_) {
            skipNext_ = false;
            return nullptr;
        }
        const bool fail = failNext_;
        failNext_ = false;
        return new NumberedDevice(created_, fail);
    }
    // The numbers of the listed device objects, in list order.
    std::vector<int> Numbers() {
        std::vector<int> numbers;
        for (DWORD i = 0; Devices().GetAt(i) != nullptr; ++i)
            numbers.push_back(static_cast<NumberedDevice*>(Devices().GetAt(i))->Number());
        return numbers;
    }
    bool skipNext_ = false;
    bool failNext_ = false;

private:
    int created_ = 0;
};

const ZENTOR_DEVICE_DESCRIPTOR kA = Descriptor(0xA1, 0x3A51, 0x0510, u"A");
const ZENTOR_DEVICE_DESCRIPTOR kB = Descriptor(0xB1, 0x3A51, 0x0510, u"B");
const ZENTOR_DEVICE_DESCRIPTOR kC = Descriptor(0xC1, 0x3A51, 0x0510, u"C");

class RefreshTest : public ZentorTest {
protected:
    // One program runs the steps in order: before each refresh the driver's list is set.
    struct Step {
        const char* what;
        std::vector<ZENTOR_DEVICE_DESCRIPTOR> devices;
        ULONG reportedCount;     // the count the driver reports (the list size unless larger)
        NTSTATUS listStatus;     // how the list read completes
        std::vector<int> expect; // device object numbers after the refresh
        bool changed;
    };
    void RunSteps(const std::vector<Step>& steps,
                  const std::function<void(NumberingDriver&, std::size_t)>& before = {}) {
        Run(u"refresh.exe", [&] {
            NumberingDriver driver;
            EXPECT_EQ(driver.Open(kName, true, true), 0u);
            for (std::size_t i = 0; i < steps.size(); ++i) {
                const Step& step = steps[i];
                SCOPED_TRACE(step.what);
                R().SetDevices(step.devices,
                               std::max<ULONG>(step.reportedCount, ULONG(step.devices.size())));
                if (step.listStatus != STATUS_SUCCESS)
                    R().SetAnswer(ZENTOR_IOCTL_GET_DEVICE_LIST, {step.listStatus, {}, 0});
                else
                    R().answers.erase(ZENTOR_IOCTL_GET_DEVICE_LIST);
                if (before)
                    before(driver, i);
                bool changed = !step.changed;
                const DWORD result = driver.RefreshDevices(&changed);
                EXPECT_EQ(result, step.listStatus == STATUS_SUCCESS
                                      ? 0u
                                      : static_cast<DWORD>(step.listStatus));
                EXPECT_EQ(changed, step.changed);
                EXPECT_EQ(driver.Numbers(), step.expect);
                // Each listed object is open and carries the driver's current descriptor.
                for (DWORD d = 0; driver.Devices().GetAt(d) != nullptr; ++d) {
                    const ZentorDevice* device = driver.Devices().GetAt(d);
                    EXPECT_TRUE(device->IsOpen());
                    EXPECT_TRUE(std::any_of(step.devices.begin(), step.devices.end(),
                                            [&](const ZENTOR_DEVICE_DESCRIPTOR& listed) {
                                                return std::memcmp(&listed, &device->Descriptor(),
                                                                   sizeof listed) == 0;
                                            }));
                }
                EXPECT_EQ(R().LiveConnections(), 1 + driver.Devices().Count())
                    << "one connection per device object, and the driver's own";
            }
            return 0u;
        });
    }
};

TEST_F(RefreshTest, ObjectsFollowTheDriversList) {
    ZENTOR_DEVICE_DESCRIPTOR replugged = kA;
    replugged.DeviceId = 0xA2;
    ZENTOR_DEVICE_DESCRIPTOR renamedFlags = kB;
    renamedFlags.Flags |= ZENTOR_DEVICE_FLAG_STREAMING;
    RunSteps({
        {"two devices appear", {kA, kB}, 0, STATUS_SUCCESS, {1, 2}, true},
        {"the same list again keeps both objects", {kA, kB}, 0, STATUS_SUCCESS, {1, 2}, false},
        {"a new descriptor of a kept device is taken over",
         {kA, renamedFlags},
         0,
         STATUS_SUCCESS,
         {1, 2},
         false},
        {"the driver's order is kept", {renamedFlags, kA}, 0, STATUS_SUCCESS, {2, 1}, false},
        {"an unplugged device is dropped", {kA}, 0, STATUS_SUCCESS, {1}, true},
        {"re-plugged under a new id: a new object", {replugged}, 0, STATUS_SUCCESS, {3}, true},
        {"a third device", {replugged, kC}, 0, STATUS_SUCCESS, {3, 4}, true},
        {"a failed list read drops every object",
         {replugged, kC},
         0,
         QX_NTSTATUS(ZENTOR_STATUS_NO_MEMORY),
         {},
         true},
        {"nothing to drop, nothing changed",
         {},
         0,
         QX_NTSTATUS(ZENTOR_STATUS_NO_MEMORY),
         {},
         false},
    });
    // The re-plugged device was bound under its new id.
    const auto binds = R().CallsOf(ZENTOR_IOCTL_OPEN_DEVICE);
    ASSERT_EQ(binds.size(), 4u);
    ULONGLONG id = 0;
    std::memcpy(&id, binds[2].input.data(), sizeof id);
    EXPECT_EQ(id, 0xA2u);
}

TEST_F(RefreshTest, DevicesAreToldApartByVendorProductAndSerial) {
    const ZENTOR_DEVICE_DESCRIPTOR sameSerialOtherProduct = Descriptor(0xD1, 0x3A51, 0x0511, u"A");
    // Serial fields filled to the last character, without a terminator.
    ZENTOR_DEVICE_DESCRIPTOR full1 = Descriptor(0xE1, 0x3A51, 0x0510, u"");
    ZENTOR_DEVICE_DESCRIPTOR full2 = Descriptor(0xE2, 0x3A51, 0x0510, u"");
    for (ULONG i = 0; i < ZENTOR_SERIAL_SHORT_CHARS; ++i)
        full1.Serial[i] = full2.Serial[i] = u'0' + (i % 10);
    full2.Serial[ZENTOR_SERIAL_SHORT_CHARS - 1] = u'X';
    RunSteps({
        {"same vendor and product, other serials", {kA, kB}, 0, STATUS_SUCCESS, {1, 2}, true},
        {"same serial, other product",
         {kA, kB, sameSerialOtherProduct},
         0,
         STATUS_SUCCESS,
         {1, 2, 3},
         true},
        {"unterminated serials that differ in the last character",
         {full1, full2},
         0,
         STATUS_SUCCESS,
         {4, 5},
         true},
        {"and are kept apart", {full2, full1}, 0, STATUS_SUCCESS, {5, 4}, false},
    });
}

TEST_F(RefreshTest, DevicesThatCannotBeOpenedAreSkipped) {
    std::vector<ZENTOR_DEVICE_DESCRIPTOR> nine;
    for (ULONGLONG i = 0; i < 8; ++i)
        nine.push_back(Descriptor(0x100 + i, 0x3A51, 0x0510, std::u16string(1, u'a' + i).c_str()));
    RunSteps(
        {
            {"no device object", {kA, kB}, 0, STATUS_SUCCESS, {2}, true},
            {"OnOpened fails", {kA, kB}, 0, STATUS_SUCCESS, {2}, false},
            {"a count beyond the list's capacity reads eight",
             nine,
             9,
             STATUS_SUCCESS,
             {4, 5, 6, 7, 8, 9, 10, 11},
             true},
        },
        [](NumberingDriver& driver, std::size_t step) {
            if (step == 0)
                driver.skipNext_ = true; // kA gets no object
            if (step == 1)
                driver.failNext_ = true; // the first new device, kA again, fails its open
        });
}

} // namespace
