// Reading a snapshot the tool cannot trust: counts above their slots are walked only to the
// slot number, and string fields without a terminator are read only within the field.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "diag/list_item.h"
#include "diag/spy_snapshot.h"

namespace {

constexpr size_t kSnapshotBytes = 36620;

// Sections with their slot numbers and record sizes, as the published layout gives them.
struct Expected {
    StatSection section;
    size_t count;
    size_t bytes;
    ULONG slots;
};
constexpr Expected kSections[] = {
    {StatSection::Devices, 0x0008, 88, 4},        {StatSection::InStreams, 0x016C, 132, 4},
    {StatSection::OutStreams, 0x0380, 96, 4},     {StatSection::Deframers, 0x0504, 108, 4},
    {StatSection::InputChannels, 0x06B8, 44, 64}, {StatSection::OutputChannels, 0x11BC, 44, 64},
    {StatSection::InputPorts, 0x1CC0, 32, 32},    {StatSection::OutputPorts, 0x20C4, 32, 32},
    {StatSection::AsioInputs, 0x24C8, 108, 64},   {StatSection::AsioOutputs, 0x3FCC, 108, 64},
    {StatSection::SoundInputs, 0x5AD0, 124, 48},  {StatSection::SoundOutputs, 0x7214, 124, 48},
    {StatSection::MidiInputs, 0x8958, 28, 4},     {StatSection::MidiOutputs, 0x89CC, 28, 4},
    {StatSection::MidiInClients, 0x8A40, 112, 8}, {StatSection::MidiOutClients, 0x8DC4, 16, 8},
    {StatSection::AsioHosts, 0x8E48, 48, 4},
};

// A snapshot whose every byte is `fill`, in a buffer of exactly its size.
std::unique_ptr<ZENTOR_STATISTICS> Filled(UCHAR fill) {
    auto snapshot = std::make_unique<ZENTOR_STATISTICS>();
    std::memset(snapshot.get(), fill, sizeof *snapshot);
    return snapshot;
}

void SetCount(ZENTOR_STATISTICS& s, size_t at, ULONG count) {
    std::memcpy(reinterpret_cast<UCHAR*>(&s) + at, &count, sizeof count);
}

TEST(SpySnapshot, CountsAboveTheirSlotsAreWalkedOnlyToTheSlots) {
    ASSERT_EQ(sizeof(ZENTOR_STATISTICS), kSnapshotBytes);
    const auto crafted = Filled(0xFF); // every count 0xFFFFFFFF
    const auto* begin = reinterpret_cast<const UCHAR*>(crafted.get());
    for (const Expected& e : kSections) {
        SCOPED_TRACE(e.count);
        const StatSectionLayout& layout = StatLayoutOf(e.section);
        EXPECT_EQ(layout.countOffset, e.count);
        EXPECT_EQ(layout.firstOffset, e.count + 4);
        EXPECT_EQ(layout.recordBytes, e.bytes);
        EXPECT_EQ(StatRecordCount(*crafted, e.section), e.slots);
        const auto* last = static_cast<const UCHAR*>(StatRecord(*crafted, e.section, e.slots - 1));
        ASSERT_NE(last, nullptr);
        EXPECT_LE(last + e.bytes, begin + kSnapshotBytes) << "the last slot ends inside";
        EXPECT_EQ(StatRecord(*crafted, e.section, e.slots), nullptr);
        EXPECT_EQ(StatRecord(*crafted, e.section, 0xFFFFFFFF), nullptr);
    }
}

TEST(SpySnapshot, ACountWithinItsSlotsIsTakenAsItIs) {
    const auto snapshot = Filled(0);
    SetCount(*snapshot, 0x8E48, 2);
    SetCount(*snapshot, 0x0008, 4);
    EXPECT_EQ(StatRecordCount(*snapshot, StatSection::AsioHosts), 2u);
    EXPECT_NE(StatRecord(*snapshot, StatSection::AsioHosts, 1), nullptr);
    EXPECT_EQ(StatRecord(*snapshot, StatSection::AsioHosts, 2), nullptr);
    EXPECT_EQ(StatRecordCount(*snapshot, StatSection::Devices), 4u);
    EXPECT_EQ(StatRecordCount(*snapshot, StatSection::MidiInClients), 0u);
    EXPECT_EQ(StatRecord(*snapshot, StatSection::MidiInClients, 0), nullptr);
    EXPECT_EQ(static_cast<const UCHAR*>(StatRecord(*snapshot, StatSection::Devices, 1)),
              reinterpret_cast<const UCHAR*>(snapshot.get()) + 0x000C + 88);
}

// Names without a terminator: the device serial (20 units, the last field before the
// firmware fields) and an ASIO channel name (42 units) in the last slot of the last section
// that holds names; each reads as all its units and nothing beyond.
TEST(SpySnapshot, StringsWithoutATerminatorAreReadWithinTheirField) {
    const auto crafted = Filled(0x41); // every unit 0x4141, no terminator anywhere
    const auto* device =
        static_cast<const ZENTOR_STAT_DEVICE*>(StatRecord(*crafted, StatSection::Devices, 3));
    ASSERT_NE(device, nullptr);
    const std::u16string serial = StatString(device->Serial, ZENTOR_STAT_SERIAL_CHARS);
    EXPECT_EQ(serial, std::u16string(20, u'\x4141'));
    const auto* sound = static_cast<const ZENTOR_STAT_SOUND_DEVICE*>(
        StatRecord(*crafted, StatSection::SoundOutputs, 47));
    ASSERT_NE(sound, nullptr);
    ListItemWStr row(u" Sound Device Name", u"", u"%s", ListItem::kInformation, sound->Name,
                     ZENTOR_STAT_NAME_CHARS);
    EXPECT_EQ(row.Text(), std::u16string(42, u'\x4141'));
    EXPECT_EQ(StatStringLength(sound->Name, 0), 0u);
    EXPECT_EQ(StatString(nullptr, 42), u"");

    // A terminated name stops at its terminator.
    ZENTOR_STAT_ASIO_CHANNEL channel{};
    std::u16string(u"In 3").copy(channel.Name, 4);
    EXPECT_EQ(StatString(channel.Name, ZENTOR_STAT_NAME_CHARS), u"In 3");
}

} // namespace
