// The driver on a machine with the emulated interface: AddDevice and start, the device list,
// the PnP and power sequences, the plug-in, and the event-log entries of failed starts.
#include "driver/tests/driver_machine.h"
#include "zentor_guid.h"

namespace driver_test {
namespace {

using peers::plugin_filter::Filter;
using peers::plugin_filter::Mode;
using peers::quintara::boot_stage::kRom;

class FunctionDeviceTest : public DriverMachineTest {};

TEST_F(FunctionDeviceTest, StartsAndJoinsTheDeviceListWithItsSerial) {
    InstallDriver();
    QuintaraDevice& device = MakeDevice(ApplicationDevice());
    const unsigned port = Plug(device);
    ASSERT_EQ(StateOf(port), DeviceState::Started);
    ASSERT_TRUE(DriverLoaded());
    const ZENTOR_DEVICE_LIST list = DeviceList();
    ASSERT_EQ(list.Count, 1u);
    const ZENTOR_DEVICE_DESCRIPTOR& d = list.Devices[0];
    EXPECT_NE(d.DeviceId, 0u);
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

} // namespace
} // namespace driver_test
