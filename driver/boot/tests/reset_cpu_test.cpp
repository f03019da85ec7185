// ZENTOR_IOCTL_RESET_CPU and _B from a program: the CPU control register written 1, then 0
// only when that went through; a failed release is reported, not taken for a reset.
#include <ostream>

#include "driver/boot/tests/boot_machine.h"
#include "driver/control/tests/control_machine.h"

namespace boot_test {
namespace {

using peers::quintara::ControlFault;
using peers::quintara::ControlFaultKind;
using peers::quintara::RequestType;

class ResetCpuTest : public control_test::ControlTest {
protected:
    void SetUp() override {
        ControlTest::SetUp();
        log_ = std::make_unique<UrbLog>(*machine_);
        port_ = Plug(driver_test::ApplicationDevice());
        ASSERT_EQ(DeviceList().Count, 1u);
        deviceId_ = DeviceList().Devices[0].DeviceId;
    }
    void TearDown() override {
        log_.reset();
        ControlTest::TearDown();
    }

    // The request's answer in a program bound to the device: 0 or the error code.
    DWORD Reset(DWORD code) {
        DWORD error = 0xDEAD;
        EXPECT_EQ(Run(u"reset.exe",
                      [&] {
                          HANDLE h = control_test::Open();
                          const ULONGLONG id = deviceId_;
                          EXPECT_EQ(control_test::Call(h, ZENTOR_IOCTL_OPEN_DEVICE, &id, sizeof id),
                                    0u);
                          error = control_test::Call(h, code);
                          CloseHandle(h);
                          return 0u;
                      }),
                  0u);
        return error;
    }
    // The data byte of each CPU control write of `request` since `from`.
    std::vector<UCHAR> ControlWrites(UCHAR request, std::size_t from = 0) {
        std::vector<UCHAR> bytes;
        const auto writes = log_->VendorRequests(request);
        for (std::size_t i = from; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].value, 0xE600);
            EXPECT_EQ(writes[i].out.size(), 1u);
            bytes.push_back(writes[i].out.empty() ? 0xEE : writes[i].out[0]);
        }
        return bytes;
    }

    std::unique_ptr<UrbLog> log_;
    unsigned port_ = 0;
    ULONGLONG deviceId_ = 0;
};

struct Variant {
    const char* name;
    DWORD code;
    UCHAR request;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const Variant& c, std::ostream* os) {
    *os << c.name;
}

class ResetCpu : public ResetCpuTest, public testing::WithParamInterface<Variant> {};

TEST_P(ResetCpu, SendsNoReleaseWhenTheHoldFails) {
    const Variant& v = GetParam();
    Device(port_).AddControlFault({RequestType::Vendor, v.request, ControlFaultKind::Stall, 0, 1});
    EXPECT_NE(Reset(v.code), 0u);
    EXPECT_EQ(ControlWrites(v.request), std::vector<UCHAR>{1}) << "no second write";
    EXPECT_FALSE(Device(port_).State().cpuHeld);
}

TEST_P(ResetCpu, ReportsAFailedReleaseWithTheCpuStillHeld) {
    const Variant& v = GetParam();
    ControlFault releaseRefused{RequestType::Vendor, v.request, ControlFaultKind::Stall, 0, 1};
    releaseRefused.skip = 1;
    Device(port_).AddControlFault(releaseRefused);
    const DWORD error = Reset(v.code);
    EXPECT_NE(error, 0u) << "a CPU left in reset is not a successful reset";
    EXPECT_EQ(ControlWrites(v.request), (std::vector<UCHAR>{1, 0}));
    EXPECT_TRUE(Device(port_).State().cpuHeld);
}

TEST_P(ResetCpu, RestartsTheCpuAndTheInterfaceComesBackBooted) {
    const Variant& v = GetParam();
    EXPECT_EQ(Reset(v.code), 0u);
    EXPECT_EQ(ControlWrites(v.request), (std::vector<UCHAR>{1, 0}));
    EXPECT_EQ(Device(port_).State().reEnumerations, 1u) << "the restarted code re-enumerates";
    EXPECT_TRUE(RunUntil([&] {
        return Host().Status(port_).enumerations == 2 && DeviceList().Count == 1;
    })) << "enumerated again, started and listed";
}

INSTANTIATE_TEST_SUITE_P(Variants, ResetCpu,
                         testing::Values(Variant{"RamWrite", ZENTOR_IOCTL_RESET_CPU, 0xA0},
                                         Variant{"CpuControl", ZENTOR_IOCTL_RESET_CPU_B, 0xB0}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace boot_test
