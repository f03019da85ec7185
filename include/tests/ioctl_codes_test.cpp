#include <gtest/gtest.h>

#include <set>

#include "zentor_ioctl.h"

namespace {

// Values worked out by hand: (0x8088 << 16) | (function << 2), METHOD_BUFFERED, FILE_ANY_ACCESS.
struct CodeCase {
    ULONG code;
    ULONG expected;
};

TEST(IoctlCodes, SampleValuesComputedByHand) {
    const CodeCase cases[] = {
        {ZENTOR_IOCTL_GET_DRIVER_INFO, 0x80882004u},
        {ZENTOR_IOCTL_SAVE_TRACE_MASK, 0x80882010u},
        {ZENTOR_IOCTL_WRITE_MESSAGE, 0x80882040u},
        {ZENTOR_IOCTL_GET_DEVICE_LIST, 0x80882080u},
        {ZENTOR_IOCTL_STREAMING_COMMAND, 0x80882100u},
        {ZENTOR_IOCTL_SET_STREAMING_MODE, 0x80882440u},
        {ZENTOR_IOCTL_GET_STATISTICS, 0x80882800u},
        {ZENTOR_IOCTL_GET_MIXER_NODES, 0x80882CE0u},
        {ZENTOR_IOCTL_PLUGIN_READ, 0x80882E44u},
        {ZENTOR_IOCTL_SPI_TRANSFER, 0x80883000u},
        {ZENTOR_IOCTL_WRITE_REGISTER, 0x808830C4u},
        {QUINTARA_IOCTL_GET_PHONO_EQ, 0x80883840u},
        {QUINTARA_IOCTL_SET_UPMIXER_ROUTING, 0x808838C0u},
        {ZENTOR_IOCTL_ASIO_GET_RATE_INFO, 0x80883C08u},
        {ZENTOR_IOCTL_ASIO_STOP, 0x80883CC4u},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.code, c.expected) << ZentorIoctlName(c.code);
}

TEST(IoctlCodes, TableIsCompleteDistinctAndBuffered) {
    EXPECT_EQ(kZentorIoctlCount, 81u);
    std::set<ULONG> codes;
    ULONG previous = 0;
    for (const auto& e : kZentorIoctls) {
        EXPECT_EQ(e.code >> 16, 0x8088u) << e.name;
        EXPECT_EQ(e.code & 3u, static_cast<ULONG>(METHOD_BUFFERED)) << e.name;
        EXPECT_EQ((e.code >> 14) & 3u, static_cast<ULONG>(FILE_ANY_ACCESS)) << e.name;
        const ULONG function = ZentorIoctlFunction(e.code);
        EXPECT_GE(function, 0x801u) << e.name;
        EXPECT_LE(function, 0xF31u) << e.name;
        EXPECT_GT(e.code, previous) << e.name << " out of order";
        previous = e.code;
        codes.insert(e.code);
        EXPECT_STREQ(ZentorIoctlName(e.code), e.name);
    }
    EXPECT_EQ(codes.size(), kZentorIoctlCount);
    EXPECT_EQ(ZentorIoctlName(CTL_CODE(0x8088, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS)), nullptr);
    EXPECT_EQ(ZentorIoctlName(CTL_CODE(0x8089, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS)), nullptr);
}

} // namespace
