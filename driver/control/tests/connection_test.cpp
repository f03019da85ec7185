// Opening the control device from programs of the machine: names, driver information,
// roles, events and the binding to a device.
#include <cstring>

#include "driver/control/tests/control_machine.h"

namespace control_test {
namespace {

class ConnectionTest : public ControlTest {};

TEST_F(ConnectionTest, ProgramsOpenTheControlDeviceAndReadTheDriverInformation) {
    Plug(driver_test::ApplicationDevice());
    for (const char16_t* program : {u"first.exe", u"second.exe", u"third.exe"}) {
        Start(program, [] {
            HANDLE h = Open();
            EXPECT_NE(h, INVALID_HANDLE_VALUE);
            UCHAR out[32] = {};
            IoResult r = Ioctl(h, ZENTOR_IOCTL_GET_DRIVER_INFO, nullptr, 0, out, 24);
            EXPECT_EQ(r.error, 0u);
            EXPECT_EQ(r.bytes, 24u);
            ULONG words[6];
            std::memcpy(words, out, sizeof words);
            EXPECT_EQ(std::vector<ULONG>(words, words + 6),
                      (std::vector<ULONG>{2, 0, 1, 35, 16, 0}));
            for (DWORD length : {23u, 25u}) {
                r = Ioctl(h, ZENTOR_IOCTL_GET_DRIVER_INFO, nullptr, 0, out, length);
                EXPECT_EQ(r.error, ZENTOR_STATUS_INVALID_OUTBUFFER_SIZE) << length;
                EXPECT_EQ(r.bytes, 0u) << length;
            }
            CloseHandle(h);
            return 0u;
        });
    }
}

} // namespace
} // namespace control_test
