// Reading a statistics snapshot as the driver delivered it, without trusting it: a section's
// records are walked only up to its slot number, whatever count the snapshot claims, and a
// string field is read only within its own length, terminated or not.
#pragma once

#include <cstddef>
#include <string>

#include "zentor_statistics.h"

// The sections of the snapshot, in their order.
enum class StatSection {
    Devices,
    InStreams,
    OutStreams,
    Deframers,
    InputChannels,
    OutputChannels,
    InputPorts,
    OutputPorts,
    AsioInputs,
    AsioOutputs,
    SoundInputs,
    SoundOutputs,
    MidiInputs,
    MidiOutputs,
    MidiInClients,
    MidiOutClients,
    AsioHosts,
};
inline constexpr size_t kStatSectionCount = 17;

// Where a section lies in the snapshot.
struct StatSectionLayout {
    size_t countOffset;
    size_t firstOffset;
    size_t recordBytes;
    ULONG slots;
};
const StatSectionLayout& StatLayoutOf(StatSection section);

// The records of a section that may be walked: its count, at most its slots.
ULONG StatRecordCount(const ZENTOR_STATISTICS& snapshot, StatSection section);
// The record `index` of a section (a `Record` of that section), or null beyond the walkable
// records.
const void* StatRecord(const ZENTOR_STATISTICS& snapshot, StatSection section, ULONG index);

// The characters of a string field of `chars` units (at any alignment): up to its first zero,
// at most `chars`.
size_t StatStringLength(const void* field, size_t chars);
std::u16string StatString(const void* field, size_t chars);
// Copies those characters, at most size - 1 of them, to `buffer` (not terminated); their count.
size_t StatStringCopy(WCHAR* buffer, size_t size, const void* field, size_t chars);
