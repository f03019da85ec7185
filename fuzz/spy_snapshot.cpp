// A statistics snapshot as the diagnostics tool receives it from the driver, any bytes at all:
// every section walked through the tool's reader, the names read, every kind of counter row
// drawn, and each record's statistics form rows (as the tree builder makes them) drawn. Nothing may
// be read outside the snapshot (the buffer is exactly its size) and no text may be longer than its
// field.
#include <cstdint>
#include <cstring>
#include <memory>

#include "diag/list_item.h"
#include "diag/spy_snapshot.h"
#include "diag/statistics_rows.h"
#include "fuzz/support/fuzz_input.h"

namespace {

constexpr size_t kNameOffset = 24; // ASIO channels and sound devices; the device's serial

size_t NameChars(StatSection section) {
    switch (section) {
    case StatSection::Devices:
        return ZENTOR_STAT_SERIAL_CHARS;
    case StatSection::AsioInputs:
    case StatSection::AsioOutputs:
    case StatSection::SoundInputs:
    case StatSection::SoundOutputs:
        return ZENTOR_STAT_NAME_CHARS;
    default:
        return 0;
    }
}

// The rows of the form the tree builder makes for a record of the section; the deframer's read
// its counter block, 16 bytes into the record.
void DrawFormRows(StatSection section, const UCHAR* record) {
    using Append = void (*)(ListItemContainer&, const void*);
    static constexpr Append kAppend[kStatSectionCount] = {
        AppendDeviceRows,        AppendIsoStreamInRows, AppendIsoStreamRows,
        AppendSpdifDeframerRows, AppendPortChannelRows, AppendPortChannelRows,
        AppendHwPortRows,        AppendHwPortRows,      AppendAsioChannelRows,
        AppendAsioChannelRows,   AppendSoundDeviceRows, AppendSoundDeviceRows,
        AppendMidiPortInRows,    AppendMidiPortOutRows, AppendMidiClientInRows,
        AppendMidiClientOutRows, AppendAsioHostRows};
    ListItemContainer rows;
    kAppend[static_cast<size_t>(section)](rows,
                                          section == StatSection::Deframers ? record + 16 : record);
    for (const auto& row : rows.Items())
        if (row->Text().size() >= ListItem::kTextChars ||
            (row->Colour() != 0 && row->Colour() != ListItem::kHighlight))
            __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const auto bytes = input.Padded(sizeof(ZENTOR_STATISTICS));
    auto snapshot = std::make_unique<ZENTOR_STATISTICS>();
    std::memcpy(snapshot.get(), bytes.data(), sizeof *snapshot);
    const auto* begin = reinterpret_cast<const UCHAR*>(snapshot.get());
    const auto* end = begin + sizeof *snapshot;
    for (size_t s = 0; s < kStatSectionCount; ++s) {
        const auto section = static_cast<StatSection>(s);
        const StatSectionLayout& layout = StatLayoutOf(section);
        const ULONG count = StatRecordCount(*snapshot, section);
        if (count > layout.slots)
            __builtin_trap();
        for (ULONG i = 0; i < count; ++i) {
            const auto* record = static_cast<const UCHAR*>(StatRecord(*snapshot, section, i));
            if (record == nullptr || record < begin || record + layout.recordBytes > end)
                __builtin_trap();
            ListItemIntT<ULONG> counter(u"", u"", u"%u", ListItem::kErrorCounter,
                                        ListItem::kHighlight, record + layout.recordBytes - 4);
            ListItemIntT<LONG, true> measured(u"", u"", u"%d us", ListItem::kInformation, 0,
                                              record);
            ListItemPercentageT<LONG> offset(u"", u"", u"%s%d.%02d ppm", ListItem::kInformation, 0,
                                             record + 4);
            ListItemIntT<UCHAR> byte(u"", u"", u"%u", ListItem::kErrorCounter, ListItem::kHighlight,
                                     record + 1);
            for (const ListItem* row :
                 {static_cast<const ListItem*>(&counter), static_cast<const ListItem*>(&measured),
                  static_cast<const ListItem*>(&offset), static_cast<const ListItem*>(&byte)})
                if (row->Text().size() >= ListItem::kTextChars)
                    __builtin_trap();
            DrawFormRows(section, record);
            const size_t chars = NameChars(section);
            if (chars == 0)
                continue;
            ListItemWStr name(u"", u"", u"%s", ListItem::kInformation, record + kNameOffset, chars);
            if (name.Text().size() > chars ||
                StatString(record + kNameOffset, chars).size() > chars)
                __builtin_trap();
        }
        if (StatRecord(*snapshot, section, count) != nullptr)
            __builtin_trap();
    }
    return 0;
}
