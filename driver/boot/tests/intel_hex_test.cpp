// The Intel HEX reader on texts of its own: records handed out in order, and every kind of
// damage refused with its status before a caller could send anything.
#include <gtest/gtest.h>
#include <ostream>

#include <string>
#include <vector>

#include "driver/boot/intel_hex.h"
#include "driver/core/status.h"

namespace boot_test {
namespace {

constexpr ULONG kMemoryEnd = 0xE000;

struct Read {
    NTSTATUS end; // what the reader ended with
    std::vector<std::pair<USHORT, std::vector<UCHAR>>> records;
};

Read ReadAll(const std::string& text, ULONG memoryEnd = kMemoryEnd) {
    IntelHexReader reader(reinterpret_cast<const UCHAR*>(text.data()),
                          static_cast<ULONG>(text.size()), memoryEnd);
    Read r;
    HexDataRecord record;
    while ((r.end = reader.Next(&record)) == STATUS_SUCCESS)
        r.records.push_back({record.address, {record.data, record.data + record.count}});
    HexDataRecord again;
    EXPECT_EQ(reader.Next(&again), r.end) << "an ended reader stays ended";
    return r;
}

NTSTATUS Check(const std::string& text, ULONG memoryEnd = kMemoryEnd) {
    return CheckIntelHex(reinterpret_cast<const UCHAR*>(text.data()),
                         static_cast<ULONG>(text.size()), memoryEnd);
}

TEST(IntelHexReader, HandsOutTheDataRecordsInOrderUpToTheEndRecord) {
    const std::string text = ":0401000001020304F1\r\n"
                             "junk between records is skipped\n"
                             ":03dffd00aabbccf0\n" // lower-case digits, the last bytes of RAM
                             ":00200000E0\r\n"     // an empty data record
                             ":00000001FF\r\n"
                             ":04000000DEADBEEFC4\r\n"; // behind the end: never read
    const Read r = ReadAll(text);
    EXPECT_EQ(r.end, STATUS_NO_MORE_ENTRIES);
    ASSERT_EQ(r.records.size(), 3u);
    EXPECT_EQ(r.records[0].first, 0x0100);
    EXPECT_EQ(r.records[0].second, (std::vector<UCHAR>{1, 2, 3, 4}));
    EXPECT_EQ(r.records[1].first, 0xDFFD);
    EXPECT_EQ(r.records[1].second, (std::vector<UCHAR>{0xAA, 0xBB, 0xCC}));
    EXPECT_TRUE(r.records[2].second.empty());
    EXPECT_EQ(Check(text), STATUS_SUCCESS);
}

struct Damage {
    const char* name;
    std::string text;
    NTSTATUS status;
    size_t recordsBefore; // good records handed out before the damage
};

// Names the case in test listings (its bytes would change from run to run).
void PrintTo(const Damage& c, std::ostream* os) {
    *os << c.name;
}

class DamagedHex : public testing::TestWithParam<Damage> {};

TEST_P(DamagedHex, IsRefusedWithItsStatus) {
    const Damage& d = GetParam();
    const Read r = ReadAll(d.text);
    EXPECT_EQ(r.end, d.status);
    EXPECT_EQ(r.records.size(), d.recordsBefore);
    EXPECT_EQ(Check(d.text), d.status) << "the whole-file check finds the same";
}

const std::string kGood = ":0401000001020304F1\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedHex,
    testing::Values(
        Damage{"Empty", "", STATUS_INSUFFICIENT_RESOURCES, 0},
        Damage{"NoEndRecord", kGood, STATUS_INSUFFICIENT_RESOURCES, 1},
        Damage{"ColonAtTheEnd", kGood + ":", STATUS_INVALID_PARAMETER, 1},
        Damage{"CountCutOff", kGood + ":0", STATUS_INVALID_PARAMETER, 1},
        Damage{"CountBeyondTheText", kGood + ":05010000010203", STATUS_INVALID_PARAMETER, 1},
        Damage{"CountNotHex", ":0x0100000102F1\r\n:00000001FF\r\n", STATUS_INVALID_PARAMETER, 0},
        Damage{"AddressNotHex", ":04010G0001020304F1\r\n:00000001FF\r\n", STATUS_INVALID_PARAMETER,
               0},
        Damage{"TypeNotHex", ":040100 001020304F1\r\n:00000001FF\r\n", STATUS_INVALID_PARAMETER, 0},
        Damage{"DataNotHex", kGood + ":04010400010203G4F2\r\n:00000001FF\r\n",
               STATUS_INVALID_PARAMETER, 1},
        Damage{"ChecksumNotHex", ":0401000001020304FZ\r\n:00000001FF\r\n", STATUS_INVALID_PARAMETER,
               0},
        Damage{"WrongChecksum", kGood + ":0401040001020304F0\r\n:00000001FF\r\n",
               STATUS_INVALID_PARAMETER, 1},
        Damage{"WrongEndChecksum", kGood + ":00000001FE\r\n", STATUS_INVALID_PARAMETER, 1},
        Damage{"SegmentAddressRecord", ":020000021000EC\r\n" + kGood + ":00000001FF\r\n",
               STATUS_INVALID_PARAMETER, 0},
        Damage{"LinearAddressRecord", kGood + ":020000040000FA\r\n:00000001FF\r\n",
               STATUS_INVALID_PARAMETER, 1},
        Damage{"StartAddressRecord", kGood + ":0400000500000000F7\r\n:00000001FF\r\n",
               STATUS_INVALID_PARAMETER, 1},
        Damage{"DataAtTheCpuControlRegister", kGood + ":01E600000019\r\n:00000001FF\r\n",
               AsNtStatus(ZENTOR_STATUS_INVALID_LENGTH), 1},
        Damage{"DataRunningPastTheMemory", kGood + ":02DFFF0001021D\r\n:00000001FF\r\n",
               AsNtStatus(ZENTOR_STATUS_INVALID_LENGTH), 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntelHexReader, TheMemoryEndIsTheCallers) {
    const std::string text = ":0401000001020304F1\r\n:00000001FF\r\n";
    EXPECT_EQ(Check(text, 0x0104), STATUS_SUCCESS) << "ends exactly at the end";
    EXPECT_EQ(Check(text, 0x0103), AsNtStatus(ZENTOR_STATUS_INVALID_LENGTH));
}

TEST(IntelHexReader, ALongestRecordIsTaken) {
    std::string text = ":FF000000";
    UCHAR sum = 0xFF;
    for (int i = 0; i < 255; ++i) {
        text += "A5";
        sum = static_cast<UCHAR>(sum + 0xA5);
    }
    char checksum[3];
    std::snprintf(checksum, sizeof checksum, "%02X", static_cast<UCHAR>(-sum));
    text += checksum;
    text += "\r\n:00000001FF\r\n";
    const Read r = ReadAll(text);
    EXPECT_EQ(r.end, STATUS_NO_MORE_ENTRIES);
    ASSERT_EQ(r.records.size(), 1u);
    EXPECT_EQ(r.records[0].second, std::vector<UCHAR>(255, 0xA5));
}

} // namespace
} // namespace boot_test
