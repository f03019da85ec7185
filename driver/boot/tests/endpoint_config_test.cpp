// The endpoint configuration from hardware set-up blocks built by hand: the largest packet of
// each rate family, the compact S/PDIF input layout, the 256-quadlet limit, and families the
// set-up does not have.
#include <gtest/gtest.h>
#include <ostream>

#include <array>
#include <initializer_list>

#include "driver/boot/endpoint_config.h"

namespace boot_test {
namespace {

using Sizes = std::array<std::pair<ULONG, ULONG>, 6>; // {IN, OUT} bytes per family

struct RatePorts {
    ULONG rate;
    ULONG i2sIn, i2sOut, spdifIn, spdifOut;
    ULONG type = 1; // 2: the I2S slots are DSD ports
};

ZENTOR_HW_SETUP_BLOCK Block(std::initializer_list<RatePorts> rates) {
    ZENTOR_HW_SETUP_BLOCK block{};
    for (const RatePorts& r : rates) {
        ZENTOR_HW_RATE_SETUP& record = block.Rates[block.Count++];
        record.Rate = r.rate;
        for (ULONG i = 0; i < r.i2sIn; ++i)
            record.I2sIn[i].Type = r.type;
        for (ULONG i = 0; i < r.i2sOut; ++i)
            record.I2sOut[i].Type = r.type;
        for (ULONG i = 0; i < r.spdifIn; ++i)
            record.SpdifIn[i].Type = 10;
        for (ULONG i = 0; i < r.spdifOut; ++i)
            record.SpdifOut[i].Type = 10;
    }
    return block;
}

Sizes Build(const ZENTOR_HW_SETUP_BLOCK& block) {
    UCHAR config[kEndpointConfigBytes];
    std::fill(std::begin(config), std::end(config), UCHAR{0xCC});
    BuildEndpointConfig(block, config);
    Sizes sizes;
    for (ULONG f = 0; f < 6; ++f)
        sizes[f] = {ULONG(config[4 * f]) | ULONG(config[4 * f + 1]) << 8,
                    ULONG(config[4 * f + 2]) | ULONG(config[4 * f + 3]) << 8};
    return sizes;
}

struct ConfigCase {
    const char* name;
    ZENTOR_HW_SETUP_BLOCK block;
    Sizes sizes;
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const ConfigCase& c, std::ostream* os) {
    *os << c.name;
}

class EndpointConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(EndpointConfig, TakesTheLargestPacketOfEachFamily) {
    EXPECT_EQ(Build(GetParam().block), GetParam().sizes);
}

// Bytes of a packet: 4 x (2 x pairs x frames per microframe + 1 header quadlet).
constexpr ULONG Bytes(ULONG pairs, ULONG frames) {
    return 4 * (2 * pairs * frames + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EndpointConfig,
    testing::Values(
        ConfigCase{"Nothing", Block({}), {{{4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}}}},
        // The installation's interface: 2 in, 3 out, S/PDIF both ways up to 96 kHz, DSD 3x3.
        ConfigCase{"Installed",
                   Block({{44100, 2, 3, 1, 1},
                          {48000, 2, 3, 1, 1},
                          {88200, 2, 3, 1, 1},
                          {96000, 2, 3, 1, 1},
                          {176400, 2, 3, 0, 0},
                          {192000, 2, 3, 0, 0},
                          {352800, 2, 2, 0, 0},
                          {384000, 2, 2, 0, 0},
                          {2822400, 3, 3, 0, 0, 2},
                          {5644800, 3, 3, 0, 0, 2}}),
                   {{{Bytes(4, 7), Bytes(4, 7)},
                     {Bytes(4, 13), Bytes(4, 13)},
                     {Bytes(2, 25), Bytes(3, 25)},
                     {Bytes(2, 50), Bytes(2, 50)},
                     {Bytes(3, 6), Bytes(3, 6)},
                     {Bytes(3, 12), Bytes(3, 12)}}}},
        // One rate of a family sets it alone; no outputs is a header alone.
        ConfigCase{"OneRateNoOutputs",
                   Block({{44100, 2, 0, 0, 0}}),
                   {{{Bytes(2, 6), 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}, {4, 4}}}},
        // 8 inputs and an S/PDIF input: two pairs per S/PDIF frame at 88.2 kHz (12 frames),
        // one in the compact layout at 96 kHz (13 frames); the larger wins.
        ConfigCase{
            "CompactSpdifAt96k",
            Block({{88200, 8, 2, 1, 1}, {96000, 8, 2, 1, 1}}),
            {{{4, 4},
              {Bytes(8 + 2, 12) > Bytes(8 + 1, 13) ? Bytes(10, 12) : Bytes(9, 13), Bytes(3, 13)},
              {4, 4},
              {4, 4},
              {4, 4},
              {4, 4}}}},
        // Beyond 256 quadlets a packet is announced at the limit.
        ConfigCase{"AtTheLimit",
                   Block({{96000, 8, 8, 2, 0}}),
                   {{{4, 4}, {1024, Bytes(8, 13)}, {4, 4}, {4, 4}, {4, 4}, {4, 4}}}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace boot_test
