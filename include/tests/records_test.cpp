#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zentor.h"

namespace {

// Builds little-endian bytes field by field, as another machine would put them on the wire.
class Bytes {
public:
    Bytes& u8(unsigned v) { return raw(v, 1); }
    Bytes& u16(unsigned v) { return raw(v, 2); }
    Bytes& u32(unsigned long v) { return raw(v, 4); }
    Bytes& u64(unsigned long long v) { return raw(v, 8); }
    Bytes& raw_append(const std::string& bytes) {
        data_ += bytes;
        return *this;
    }
    Bytes& zeros(size_t n) {
        data_.append(n, '\0');
        return *this;
    }
    const std::string& str() const { return data_; }

private:
    Bytes& raw(unsigned long long v, int n) {
        for (int i = 0; i < n; ++i)
            data_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
        return *this;
    }
    std::string data_;
};

template <class T>
T FromBytes(const std::string& bytes) {
    T value{};
    EXPECT_EQ(bytes.size(), sizeof(T));
    std::memcpy(&value, bytes.data(), sizeof(T));
    return value;
}

TEST(Records, MessageHeaderCarriesAnUnalignedRoutingId) {
    const auto header = FromBytes<ZENTOR_MESSAGE_HEADER>(Bytes()
                                                             .u32(32)
                                                             .u32(4)
                                                             .u32(ZENTOR_MSG_TYPE_REPLY)
                                                             .u32(ZENTOR_MSG_REPLY)
                                                             .u32(7)
                                                             .u64(0x1122334455667788ull)
                                                             .u32(ZENTOR_STATUS_TIMEOUT)
                                                             .str());
    EXPECT_EQ(header.HeaderSize, ZENTOR_MESSAGE_HEADER_SIZE);
    EXPECT_EQ(header.PayloadLength, 4u);
    EXPECT_EQ(header.Type, 2u);
    EXPECT_EQ(header.Code, 2001u);
    EXPECT_EQ(header.Sequence, 7u);
    // Packed fields are read by value: a reference to an unaligned field is undefined.
    EXPECT_EQ(ULONGLONG{header.RoutingId}, 0x1122334455667788ull);
    EXPECT_EQ(header.Status, 0xE0000005u);
    EXPECT_EQ(ZENTOR_MESSAGE_MAX_SIZE, 544u);
}

TEST(Records, DeviceDescriptorFieldsSitAtTheirOffsets) {
    Bytes b;
    b.u64(0xABCDEF0102030405ull).u16(0x1234).u16(0x5678);
    b.u16('S').u16('N').u16('1').zeros(40 - 6);
    b.u16('S').u16('N').u16('1').zeros(84 - 6);
    b.u32(ZENTOR_DEVICE_FLAG_HIGH_SPEED | ZENTOR_DEVICE_FLAG_STREAMING);
    const auto d = FromBytes<ZENTOR_DEVICE_DESCRIPTOR>(b.str());
    EXPECT_EQ(ULONGLONG{d.DeviceId}, 0xABCDEF0102030405ull);
    EXPECT_EQ(d.VendorId, 0x1234);
    EXPECT_EQ(d.ProductId, 0x5678);
    EXPECT_EQ(std::u16string(d.Serial), u"SN1");
    EXPECT_EQ(std::u16string(d.SerialLong), u"SN1");
    EXPECT_EQ(d.Flags, 0x10001u);
}

TEST(Records, StreamingModeSettingHasAnUnalignedDeviceId) {
    const auto s =
        FromBytes<ZENTOR_STREAMING_MODE_SETTING>(Bytes().u32(1).u64(0x0102030405060708ull).str());
    EXPECT_EQ(s.Mode, 1u);
    EXPECT_EQ(ULONGLONG{s.DeviceId}, 0x0102030405060708ull);
}

TEST(Records, StreamingStateOrderAndNames) {
    const auto s = FromBytes<ZENTOR_STREAMING_STATE>(
        Bytes().u32(4).u32(1).u32(96000).u32(1).u32(2).u32(3).u32(4).u32(1).u32(5).str());
    EXPECT_EQ(s.State, ZENTOR_STREAMING_STATE_RUNNING);
    EXPECT_EQ(s.CurrentRate, 96000u);
    EXPECT_EQ(s.KsMidiPins, 3);
    EXPECT_EQ(s.Subscribers, 5);
    const char* expected[] = {"Undefined", "Down",  "Ready",      "Prepared",
                              "Running",   "Error", "Unsupported"};
    for (ULONG i = 0; i < 7; ++i)
        EXPECT_STREQ(ZentorStreamingStateName(i), expected[i]);
    EXPECT_STREQ(ZentorStreamingStateName(7), "???");
}

TEST(Records, RateTable) {
    // Rate, mask, alternate setting, max frames per microframe.
    struct Row {
        ULONG rate, mask, alt, maxFrames;
    };
    const Row rows[] = {
        {44100, 0x8, 1, 6},       {48000, 0x10, 1, 7},    {88200, 0x20, 2, 12},
        {96000, 0x40, 2, 13},     {176400, 0x80, 3, 23},  {192000, 0x100, 3, 25},
        {352800, 0x200, 4, 46},   {384000, 0x400, 4, 50}, {2822400, 0x1000, 5, 6},
        {5644800, 0x2000, 6, 12},
    };
    for (size_t i = 0; i < ZENTOR_RATE_COUNT; ++i) {
        const auto& e = kZentorRateTable[i];
        EXPECT_EQ(e.Rate, rows[i].rate);
        EXPECT_EQ(e.Mask, rows[i].mask);
        EXPECT_EQ(e.AlternateSetting, rows[i].alt);
        EXPECT_EQ(e.MaxFramesPerMicroframe, rows[i].maxFrames);
        // A microframe never carries more than the maximum at the rate's frame count.
        EXPECT_GE(e.MaxFramesPerMicroframe * 8000u, ZentorFrameRate(e.Rate)) << e.Rate;
        EXPECT_EQ(ZentorFindRate(e.Rate), &e);
    }
    EXPECT_EQ(ZentorFindRate(22050), nullptr);
    EXPECT_EQ(ZentorFrameRate(2822400), 44100u);
    EXPECT_EQ(ZentorFrameRate(5644800), 88200u);
    EXPECT_TRUE(ZentorIsDsdRate(5644800));
    EXPECT_FALSE(ZentorIsDsdRate(384000));
}

TEST(Records, InterfaceGuidStringMatchesTheGuid) {
    const GUID& g = ZENTOR_INTERFACE_GUID;
    char text[64];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                  g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                  g.Data4[5], g.Data4[6], g.Data4[7]);
    const std::u16string wide(ZENTOR_INTERFACE_GUID_STRING);
    ASSERT_EQ(wide.size(), ZENTOR_INTERFACE_GUID_STRING_LENGTH);
    EXPECT_EQ(std::string(wide.begin(), wide.end()), text);
}

TEST(Records, ChannelIdsPackPortIndexAndType) {
    const ULONGLONG id = ZentorMakeChannelId(3, ZENTOR_PORT_TYPE_SPDIF);
    EXPECT_EQ(id, 0x000000030000000Aull);
    EXPECT_EQ(ZentorChannelPortIndex(id), 3u);
    EXPECT_EQ(ZentorChannelPortType(id), 10u);
}

// The mapping-mode record starts with an I2S input's channel id as it lies in memory.
TEST(Records, ChannelMappingModeStartsWithTheChannelId) {
    const ULONGLONG id = ZentorMakeChannelId(5, ZENTOR_PORT_TYPE_I2S);
    const auto m = FromBytes<ZENTOR_CHANNEL_MAPPING_MODE>(Bytes().u64(id).u32(2).str());
    EXPECT_EQ(m.PortType, ZENTOR_PORT_TYPE_I2S);
    EXPECT_EQ(m.PortIndex, 5u);
    EXPECT_EQ(m.Mode, 2u);
}

TEST(Records, HardwareSetupBlockLayout) {
    Bytes b;
    b.u32(1);
    // One rate record: the rate, I2S input 1 a DSD port, S/PDIF output 0, the dividers.
    Bytes rate;
    rate.u32(2822400).zeros(8).u32(ZENTOR_PORT_TYPE_DSD).u32(0x10).zeros(14 * 8);
    rate.zeros(16 * 8).zeros(8 * 8).u32(ZENTOR_PORT_TYPE_SPDIF).u32(0).zeros(7 * 8);
    rate.u8(2).u8(4).zeros(2);
    ASSERT_EQ(rate.str().size(), 392u);
    b.raw_append(rate.str()).zeros(9 * 392).u32(0x3).u32(ZENTOR_PORT_TYPE_MIDI).u32(1);
    b.zeros(7 * 8 + 8 * 8);
    const auto block = FromBytes<ZENTOR_HW_SETUP_BLOCK>(b.str());
    EXPECT_EQ(block.Count, 1u);
    EXPECT_EQ(block.Rates[0].Rate, 2822400u);
    EXPECT_EQ(block.Rates[0].I2sIn[1].Type, ZENTOR_PORT_TYPE_DSD);
    EXPECT_EQ(block.Rates[0].I2sIn[1].Flags, 0x10u);
    EXPECT_EQ(block.Rates[0].SpdifOut[0].Type, ZENTOR_PORT_TYPE_SPDIF);
    EXPECT_EQ(block.Rates[0].MclkClkinDiv, 2);
    EXPECT_EQ(block.Rates[0].BclkMclkDiv, 4);
    EXPECT_EQ(block.SettingsFlags, 0x3u);
    EXPECT_EQ(block.MidiIn[0].Type, ZENTOR_PORT_TYPE_MIDI);
}

TEST(Records, PhonoEqualiserAndUpmixerRecords) {
    const auto eq = FromBytes<QUINTARA_PHONO_EQ_ENTRY>(Bytes().u32(1).u32(3).u8(1).zeros(3).str());
    EXPECT_EQ(ULONGLONG{eq.ChannelId}, QuintaraPhonoChannelId(ZENTOR_PORT_TYPE_I2S, 3));
    EXPECT_EQ(eq.Flags, QUINTARA_PHONO_EQ_ON);
    const auto up = FromBytes<QUINTARA_UPMIXER_SETTINGS>(
        Bytes().u16(0xF830).u16(600).u16(0xFF38).u16(1000).u16(10).u8(1).u8(0).str());
    EXPECT_EQ(up.VolC, -2000);
    EXPECT_EQ(up.VolLFE, 600);
    EXPECT_EQ(up.VolRL, -200);
    EXPECT_EQ(up.RvbLevel, 1000);
    EXPECT_EQ(up.RvbDelay, 10);
    EXPECT_EQ(up.Flags, QUINTARA_UPMIXER_ENABLED);
    const auto routing =
        FromBytes<QUINTARA_UPMIXER_ROUTING>(Bytes().u32(1).u32(0).u32(1).u32(2).str());
    EXPECT_EQ(routing.OutputPortType, ZENTOR_PORT_TYPE_I2S);
    EXPECT_EQ(routing.InputPortIndex, 2u);
}

} // namespace
