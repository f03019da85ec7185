// Fills one statistics snapshot: each record goes to the next free slot of its section, or is
// dropped when the section is full (its count stays at the slot number). Records are built in
// ordinary aligned variables and copied into the packed image, so nothing is ever written past
// the snapshot.
#pragma once

#include <cstddef>
#include <type_traits>

#include "driver/core/kernel_string.h"
#include "platform/kernel/wdm.h"
#include "zentor_statistics.h"

class StatisticsWriter {
public:
    StatisticsWriter(ZENTOR_STATISTICS* snapshot, bool clear)
        : snapshot_(snapshot), clear_(clear) {}

    // Whether the counters are reset after they are copied.
    bool Clear() const { return clear_; }

    // Copies `record` into the next slot of the section whose count is at `countOffset` and
    // whose `slots` slots start at `slotsOffset`; false when the section is full.
    template <class Record>
    bool Put(size_t countOffset, size_t slotsOffset, ULONG slots, const Record& record) {
        auto* image = reinterpret_cast<UCHAR*>(snapshot_);
        ULONG count;
        RtlCopyMemory(&count, image + countOffset, sizeof count);
        if (count >= slots)
            return false;
        RtlCopyMemory(image + slotsOffset + size_t{count} * sizeof(Record), &record, sizeof record);
        ++count;
        RtlCopyMemory(image + countOffset, &count, sizeof count);
        return true;
    }

private:
    ZENTOR_STATISTICS* snapshot_;
    bool clear_;
};

// Put into the section `Name` of ZENTOR_STATISTICS (its count `Name##Count`).
#define QX_STAT_PUT(writer, Name, record)                                                          \
    (writer).Put<std::remove_extent_t<decltype(ZENTOR_STATISTICS::Name)>>(                         \
        offsetof(ZENTOR_STATISTICS, Name##Count), offsetof(ZENTOR_STATISTICS, Name),               \
        static_cast<ULONG>(std::extent_v<decltype(ZENTOR_STATISTICS::Name)>), (record))

// Writes a string field of `chars` units at `offset` of `record`: the source cut to chars - 1
// units (or at its own end or terminator), always terminated, the rest zero.
template <class Record>
void SetStatString(Record& record, size_t offset, ULONG chars, const WCHAR* source,
                   ULONG sourceChars) {
    auto* field = reinterpret_cast<UCHAR*>(&record) + offset;
    RtlZeroMemory(field, size_t{chars} * sizeof(WCHAR));
    // At most sourceChars characters, and room for the terminator; the copy moves bytes, as
    // either side may sit at an odd address in a packed record.
    const SIZE_T limit = SIZE_T{sourceChars} + 1 < chars ? SIZE_T{sourceChars} + 1 : chars;
    CopyBounded(reinterpret_cast<PWSTR>(field), source, limit);
}

#define QX_STAT_STRING(record, Field, source, sourceChars)                                         \
    SetStatString((record), offsetof(std::remove_reference_t<decltype(record)>, Field),            \
                  static_cast<ULONG>(std::extent_v<decltype((record).Field)>), (source),           \
                  (sourceChars))
