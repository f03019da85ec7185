#include <gtest/gtest.h>

#include <set>
#include <string>

#include "zentor_status.h"

namespace {

struct NameCase {
    ULONG status;
    const char* name;
};

TEST(StatusNames, NamedAndUnnamedValues) {
    const NameCase cases[] = {
        {0x00000000u, "ZENTOR_STATUS_SUCCESS"},
        {0xE0000001u, "ZENTOR_STATUS_FAILED"},
        {0xE0000005u, "ZENTOR_STATUS_TIMEOUT"},
        {0xE0000018u, "ZENTOR_STATUS_NOT_IN_HIGH_SPEED_MODE"},
        {0xE000003Au, "ZENTOR_STATUS_INVALID_STATE"},
        {0xE0000035u, "ZENTOR_STATUS_INVALID_IOCTL"},
        {0xE0000074u, "ZENTOR_STATUS_STREAMS_STARTUP_FAILED"},
        {0xE0000100u, "ZENTOR_STATUS_PENDING"},
        // Gaps inside the range, neighbours of the ends and device error numbers have no name.
        {0xE0000000u, "???"},
        {0xE0000019u, "???"},
        {0xE00000FFu, "???"},
        {0xE0000101u, "???"},
        {0x00000001u, "???"},
        {0xC0000001u, "???"},
        {0xE1000000u, "???"},
        {0xE1000005u, "???"},
        {0xFFFFFFFFu, "???"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ZentorStatusName(c.status), c.name) << std::hex << c.status;
}

// Every entry of the table answers its own name, and the names follow the family prefix.
TEST(StatusNames, EveryNamedCodeRoundTrips) {
    std::set<ULONG> values;
    std::set<std::string> names;
    for (const auto& e : kZentorStatusNames) {
        EXPECT_STREQ(ZentorStatusName(e.status), e.name);
        EXPECT_EQ(std::string(e.name).rfind("ZENTOR_STATUS_", 0), 0u) << e.name;
        if (e.status != ZENTOR_STATUS_SUCCESS) {
            // Customer-defined error NTSTATUS: severity 3, customer bit set.
            EXPECT_EQ(e.status & 0xF0000000u, 0xE0000000u) << e.name;
            EXPECT_LE(e.status, 0xE0000100u) << e.name;
        }
        values.insert(e.status);
        names.insert(e.name);
    }
    EXPECT_EQ(values.size(), kZentorStatusCount) << "duplicate status value";
    EXPECT_EQ(names.size(), kZentorStatusCount) << "duplicate status name";
    EXPECT_EQ(kZentorStatusCount, 58u);
}

TEST(StatusNames, DeviceErrorsLieAboveTheNamedRange) {
    EXPECT_EQ(ZentorDeviceErrorStatus(0), 0xE1000000u);
    EXPECT_EQ(ZentorDeviceErrorStatus(5), 0xE1000005u);
    EXPECT_EQ(ZentorDeviceErrorStatus(255), 0xE10000FFu);
    static_assert(ZentorStatusName(ZENTOR_STATUS_NO_SERVER)[0] == 'Z', "usable at compile time");
}

} // namespace
