// The mixer table's defaults and its conversions to and from the driver's records.
#include <gtest/gtest.h>

#include <cstring>

#include "service/mixer_state.h"

namespace {

TEST(MixerStateTest, DefaultsRouteEachInputToItsOutputs) {
    const MixerTable table = DefaultMixerTable();
    struct Case {
        DWORD n;
        BYTE inKind, inIndex, outKind, outIndex, state;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 9},  {3, 0, 0, 1, 0, 8},  {4, 0, 1, 0, 1, 9},  {8, 0, 2, 0, 0, 9},
        {9, 0, 2, 0, 2, 8},  {16, 1, 0, 0, 0, 9}, {19, 1, 0, 1, 0, 9}, {17, 1, 0, 0, 2, 8},
        {33, 2, 2, 0, 2, 9}, {44, 2, 5, 0, 1, 8}, {46, 2, 5, 0, 5, 9}, {51, 3, 0, 1, 0, 9},
        {55, 3, 1, 1, 1, 9}, {52, 3, 1, 0, 1, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        const BYTE* value = table.connections[c.n];
        EXPECT_EQ(value[0], c.inIndex);
        EXPECT_EQ(value[1], c.inKind);
        EXPECT_EQ(value[2], c.outIndex);
        EXPECT_EQ(value[3], c.outKind);
        EXPECT_EQ(value[4], c.state);
        EXPECT_EQ(value[5] | value[6] | value[7], 0) << "state high byte and gain";
    }
    const BYTE gains[8][2] = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {0, 1}, {1, 1}};
    for (DWORD n = 0; n < 8; ++n) {
        EXPECT_EQ(table.gains[n][0], gains[n][0]) << n;
        EXPECT_EQ(table.gains[n][1], gains[n][1]) << n;
    }
}

TEST(MixerStateTest, RecordsAndValuesMapByteForByte) {
    MixerTable table{};
    const BYTE connection[8] = {0x03, 0x02, 0x05, 0x01, 0x09, 0x00, 0x38, 0xFF};
    std::memcpy(table.connections[7], connection, 8);
    const BYTE gain[6] = {0x04, 0x00, 0x08, 0x01, 0x0C, 0xFE};
    std::memcpy(table.gains[2], gain, 6);
    ZENTOR_MIXER_CROSSPOINT crosspoints[kMixerConnections];
    ZENTOR_MIXER_OUTPUT_GAIN gains[kMixerOutputGains];
    ToCrosspoints(table, crosspoints);
    ToOutputGains(table, gains);
    EXPECT_EQ(crosspoints[7].OutputNode, 0x0501u);
    EXPECT_EQ(crosspoints[7].InputNode, 0x0302u);
    EXPECT_EQ(crosspoints[7].Weight, -200);
    EXPECT_EQ(crosspoints[7].Flags, 9);
    EXPECT_EQ(gains[2].OutputNode, 0x0400u);
    EXPECT_EQ(gains[2].Flags, 8);
    EXPECT_EQ(gains[2].Stage, 1);
    EXPECT_EQ(gains[2].Gain, -500);
    MixerTable back{};
    FromCrosspoints(crosspoints, &back);
    FromOutputGains(gains, &back);
    EXPECT_EQ(std::memcmp(&back, &table, sizeof table), 0);
}

} // namespace
