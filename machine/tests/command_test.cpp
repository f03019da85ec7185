// The quintara-machine command: what it prints with and without the driver's image.
#include <gtest/gtest.h>

#include <sstream>

#include "machine/command.h"
#include "machine/image_catalog.h"
#include "platform/usb/tests/usb_test_driver.h"

namespace machine_test {
namespace {

std::string RunCommand(const std::vector<std::string>& args, int* code = nullptr) {
    std::ostringstream out;
    const int result = machine::RunQuintaraMachine(args, out);
    if (code != nullptr)
        *code = result;
    return out.str();
}

TEST(QuintaraMachineCommand, PrintsTheArrivalOfAnInterfaceThatFindsNoDriver) {
    int code = -1;
    const std::string out = RunCommand({"--ms", "500"}, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(out.find("no image \"qxquintara_x64.sys\" is registered yet"), std::string::npos)
        << out;
    EXPECT_NE(out.find("port 1: USB\\VID_3A51&PID_0510\\51A0000000000001 arrived"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("USB\\VID_3A51&PID_0510\\51A0000000000001: no matching driver"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("now: stage 1"), std::string::npos) << out;
}

TEST(QuintaraMachineCommand, InstallsTheDriverWhenItsImageIsRegistered) {
    usbtest::Reset();
    machine::ImageCatalog::Global().AddDriver({u"qxquintara_x64.sys", usbtest::DriverEntry});
    const std::string out = RunCommand({"--ms", "200", "--stage", "3"});
    machine::ImageCatalog::Global().RemoveDriver(u"qxquintara_x64.sys");
    EXPECT_NE(out.find("Driver: installed qxquintara_x64 for USB\\VID_3A51&PID_0510"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("51A0000000000001: started, driver qxquintara_x64"), std::string::npos)
        << out;
}

TEST(QuintaraMachineCommand, RefusesUnknownArguments) {
    int code = 0;
    EXPECT_NE(RunCommand({"--stage", "9"}, &code).find("--stage takes 1 to 5"), std::string::npos);
    EXPECT_EQ(code, 2);
    EXPECT_NE(RunCommand({"--bogus"}, &code).find("usage:"), std::string::npos);
    EXPECT_EQ(code, 2);
}

} // namespace
} // namespace machine_test
