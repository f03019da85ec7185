#include "diag/spy_snapshot.h"

#include <cstring>
#include <iterator>
#include <type_traits>

namespace {

#define QX_SECTION(Name)                                                                           \
    StatSectionLayout {                                                                            \
        offsetof(ZENTOR_STATISTICS, Name##Count), offsetof(ZENTOR_STATISTICS, Name),               \
            sizeof(std::remove_extent_t<decltype(ZENTOR_STATISTICS::Name)>),                       \
            static_cast<ULONG>(std::extent_v<decltype(ZENTOR_STATISTICS::Name)>)                   \
    }

constexpr StatSectionLayout kLayouts[] = {
    QX_SECTION(Devices),        QX_SECTION(InStreams),     QX_SECTION(OutStreams),
    QX_SECTION(Deframers),      QX_SECTION(InputChannels), QX_SECTION(OutputChannels),
    QX_SECTION(InputPorts),     QX_SECTION(OutputPorts),   QX_SECTION(AsioInputs),
    QX_SECTION(AsioOutputs),    QX_SECTION(SoundInputs),   QX_SECTION(SoundOutputs),
    QX_SECTION(MidiInputs),     QX_SECTION(MidiOutputs),   QX_SECTION(MidiInClients),
    QX_SECTION(MidiOutClients), QX_SECTION(AsioHosts),
};
static_assert(std::size(kLayouts) == kStatSectionCount);

#undef QX_SECTION

} // namespace

const StatSectionLayout& StatLayoutOf(StatSection section) {
    return kLayouts[static_cast<size_t>(section)];
}

ULONG StatRecordCount(const ZENTOR_STATISTICS& snapshot, StatSection section) {
    const StatSectionLayout& layout = StatLayoutOf(section);
    ULONG count = 0;
    std::memcpy(&count, reinterpret_cast<const UCHAR*>(&snapshot) + layout.countOffset,
                sizeof count);
    return count < layout.slots ? count : layout.slots;
}

const void* StatRecord(const ZENTOR_STATISTICS& snapshot, StatSection section, ULONG index) {
    if (index >= StatRecordCount(snapshot, section))
        return nullptr;
    const StatSectionLayout& layout = StatLayoutOf(section);
    return reinterpret_cast<const UCHAR*>(&snapshot) + layout.firstOffset +
           size_t{index} * layout.recordBytes;
}

namespace {

WCHAR UnitAt(const void* field, size_t index) {
    WCHAR unit;
    std::memcpy(&unit, static_cast<const UCHAR*>(field) + index * sizeof unit, sizeof unit);
    return unit;
}

} // namespace

size_t StatStringLength(const void* field, size_t chars) {
    size_t n = 0;
    while (field != nullptr && n < chars && UnitAt(field, n) != 0)
        ++n;
    return n;
}

std::u16string StatString(const void* field, size_t chars) {
    std::u16string text;
    for (size_t i = 0, n = StatStringLength(field, chars); i < n; ++i)
        text.push_back(UnitAt(field, i));
    return text;
}

size_t StatStringCopy(WCHAR* buffer, size_t size, const void* field, size_t chars) {
    if (buffer == nullptr || size == 0)
        return 0;
    const size_t n = StatStringLength(field, chars < size - 1 ? chars : size - 1);
    for (size_t i = 0; i < n; ++i)
        buffer[i] = UnitAt(field, i);
    return n;
}
